// A row of a table over exports, for the tests that run every export through the same cases:
// valid arguments, the null pointers and out-of-range arguments it refuses, and how it answers
// an unknown or closed handle, another thread inside the handle, a reset in progress, a model
// without it, a port locked by another client, and a check read or a scan pending.
#pragma once

#include "portmgr/pmsim_control.h"
#include "support/ApiLibrary.h"

#include <functional>
#include <optional>
#include <utility>
#include <vector>

namespace krv::test {

using ExportCallFn = std::function<int(ApiLibrary&, int handle)>;

// `Printer` says on which of the table's printers the export is called.
template <typename Printer>
struct ExportRow {
  const char* name = "";
  Printer printer{};         // a printer whose model has the export
  ExportCallFn call;         // valid arguments
  std::vector<ExportCallFn> nulls; // each gives nullResult
  int nullResult = KRV_ERR_PARAM;
  bool nullTraced = false;   // the null test comes after the entry line
  std::vector<ExportCallFn> ranges; // each gives -90 after the entry line, before the look-up
  std::vector<ExportCallFn> rangesAfterLookup; // each gives -90 on an open handle only
  std::optional<int> fixed;  // the answer of an export that never looks its handle up
  std::optional<int> refused; // the answer of an export that looks its handle up and no further
  bool reportsReset = true;  // -400 during a reset, else -310
  bool locked = true;        // -1000 while another client holds the port
  int unlockedResult = KRV_SUCCESS;                  // its result then, when not locked
  std::function<void(pmsim::Control&)> whileForeign; // set up before that call
  std::function<void(ApiLibrary&, int handle)> undo; // after a call that answered 0 and changed something
  unsigned waits = kWaitsForBoth; // the pending reads it waits for before it enters the handle
  int answer = KRV_SUCCESS;       // its answer with nothing in its way (while a read it does not wait for is pending)
  bool endsRead = false;          // it ends a pending read it does not wait for (the resets, the cancel of the wait)
  bool capabilityFirst = false;   // it asks the capability before it takes the port: -100 before -1000
  bool closes = false;            // it ends the handle, so it runs only on handles that are not open

  static constexpr unsigned kWaitsForCheck = 1, kWaitsForScan = 2, kWaitsForBoth = 3;

  ExportRow& Null(ExportCallFn c, int result = KRV_ERR_PARAM) {
    nulls.push_back(std::move(c));
    nullResult = result;
    return *this;
  }
  ExportRow& NullAfterEntryLine(ExportCallFn c) {
    nullTraced = true;
    return Null(std::move(c));
  }
  ExportRow& Range(ExportCallFn c) {
    ranges.push_back(std::move(c));
    return *this;
  }
  ExportRow& RangeAfterLookup(ExportCallFn c) {
    rangesAfterLookup.push_back(std::move(c));
    return *this;
  }
  ExportRow& Fixed(int result) {
    fixed = result;
    return *this;
  }
  ExportRow& Refused(int result) {
    refused = result;
    return *this;
  }
  ExportRow& BusyOnly() {
    reportsReset = false;
    return *this;
  }
  ExportRow& Unlocked(int result = KRV_SUCCESS, std::function<void(pmsim::Control&)> arrange = {},
                      std::function<void(ApiLibrary&, int)> then = {}) {
    locked = false;
    unlockedResult = result;
    whileForeign = std::move(arrange);
    undo = std::move(then);
    return *this;
  }

  ExportRow& Waits(unsigned which) {
    waits = which;
    return *this;
  }
  ExportRow& NoWait(int result = KRV_SUCCESS) {
    waits = 0;
    answer = result;
    return *this;
  }
  // A reset: it gives a pending read its wait, then ends it and answers for itself.
  ExportRow& EndsPendingReads(unsigned which = kWaitsForBoth) {
    waits &= ~which;
    endsRead = true;
    return *this;
  }
  ExportRow& CapabilityBeforeLock() {
    capabilityFirst = true;
    return *this;
  }
  ExportRow& Closes() {
    closes = true;
    return *this;
  }

  // What the export answers an open handle where `looked` is the frame's answer.
  int OnOpenHandle(int looked) const { return fixed ? *fixed : refused ? *refused : looked; }
  // What it answers a handle that is not open.
  int OnHandleNotOpen() const { return fixed ? *fixed : KRV_ERR_HANDLE; }
};

template <typename Printer>
ExportRow<Printer> Row(const char* name, Printer printer, ExportCallFn call) {
  ExportRow<Printer> row;
  row.name = name;
  row.printer = printer;
  row.call = std::move(call);
  return row;
}

} // namespace krv::test
