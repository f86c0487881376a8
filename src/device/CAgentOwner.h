// What a device agent needs of the printer object that owns it: the notifications its device
// events post to, the scan-data state its reads live in, and the hand-over of read results.
// Declared here, below the printer object, which implements it: the device layer never reaches up.
#pragma once

#include "imaging/CExScanData.h"

#include <cstdint>
#include <functional>

namespace krv {

// Takes the status words a device agent posts to the status notification.
class CStatusPost {
public:
  virtual void Post(std::uint32_t status) = 0;

protected:
  ~CStatusPost() = default;
};

class CAgentOwner {
public:
  virtual ~CAgentOwner() = default;

  // ---- Device events to the application's notifications --------------------------------------
  // Each posts under its notification's slot lock and does nothing when that notification is not
  // registered, so a caller holding the agent's lock keeps the order agent -> slot -> queue.

  // Runs `post` with the status notification while its slot is held, when one is registered.
  virtual void PostStatus(const std::function<void(CStatusPost&)>& post) = 0;
  virtual void PostInkStatus(std::uint16_t ink) = 0;
  virtual void PostPresenterEvent(std::uint8_t event) = 0;
  virtual void PostBatteryStatus(std::uint8_t first, std::uint8_t second) = 0;

  // ---- Check reads and scans ----------------------------------------------------------------

  // The state of the owner's check read and scan.
  virtual CExScanData& ScanData() const = 0;
  // Posts a check read's result, for the read `ticket`, to the check-reader notification; false
  // when none is registered.
  virtual bool PostMicrResult(std::uint64_t ticket, std::uint8_t length, const std::uint8_t* text,
                              std::uint8_t status, std::uint8_t detail) = 0;
  // Hands a scanner data block that came from the printer to the scan pending now.
  virtual void DeliverScannerBlock(const std::uint8_t* block, std::uint64_t size) = 0;
  // Gives up the read of `read` when it is pending, for a printer that stopped responding, and
  // tells the application its read ended empty.
  virtual void AbortPendingRead(CExScanData::Read read, std::uint8_t micrMode) = 0;
  // True unless a scan is being started right now.
  virtual bool IsScanStartIdle() const = 0;

  // ---- Exchanges of device events -------------------------------------------------------------

  // An exchange a device event makes counts as a call on the owner, so that a close waits for it
  // and never closes a port it holds locked. False once a close has begun: the exchange is left out.
  virtual bool EnterCall() = 0;
  virtual void LeaveCall() = 0;
};

} // namespace krv
