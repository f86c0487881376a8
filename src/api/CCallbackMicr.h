// The check-reader notification: each delivery writes a check read's text, length, status and
// detail into the application's variables, waits while a check-reader command holds the
// delivery back, calls the application's target, and then ends the read it belongs to, which
// gives back the port lock the read kept.
#pragma once

#include "KrvStmApi.h"
#include "api/CCallbackReadBack.h"
#include "imaging/CExScanData.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace krv {

// The application's variables of a check-reader notification: the buffer holds `*size` bytes at
// registration.
struct CCallbackMicrVariables {
  std::uint8_t* size;
  std::uint8_t* buffer;
  std::uint8_t* status;
  std::uint8_t* detail;
};

class CCallbackMicr final : public CCallbackReadBack {
public:
  using Variables = CCallbackMicrVariables;

  class CEventMicr : public CEvent {
  public:
    CEventMicr(CExScanData::Ticket t, const std::uint8_t* text, std::uint8_t length, std::uint8_t s, std::uint8_t d)
        : ticket(t), data(text, text + length), status(s), detail(d) {}
    CExScanData::Ticket ticket; // the read this result ends
    std::vector<std::uint8_t> data;
    std::uint8_t status;
    std::uint8_t detail;
  };

  CCallbackMicr(int handle, std::string portName, const ReadBackTarget& target, const Variables& variables,
                std::shared_ptr<CExScanData> scan);

  bool PostEvent(CExScanData::Ticket ticket, std::uint8_t length, const std::uint8_t* text, std::uint8_t status,
                 std::uint8_t detail) {
    return Post(std::make_unique<CEventMicr>(ticket, text, length, status, detail));
  }

protected:
  std::intptr_t Notify(CEvent& record) override;

private:
  const Variables variables_;
  const std::uint8_t capacity_; // the size variable's value at registration
  const std::shared_ptr<CExScanData> scan_;
};

} // namespace krv
