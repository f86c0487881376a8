// The image-side state of one printer: the busy flags of a running check read and scan with the
// port locks those reads keep after their export returned (parked locks), the gate events that
// hold back read data while a device command finishes, the scanner's image list with the
// request of the scan or re-read in progress, a re-read's wait for its image, and the extended
// scanner's current image, crop areas and stored images.
#pragma once

#include "imaging/CMyIPIMG.h"
#include "imaging/CParkedLock.h"
#include "imaging/ScanBlock.h"
#include "platform/platform.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <vector>

namespace krv {

class CExScanData {
public:
  // The two kinds of read that keep the port locked while they wait for their data.
  enum class Read { Micr, Scan };

  CExScanData() = default;
  virtual ~CExScanData();
  CExScanData(const CExScanData&) = delete;
  CExScanData& operator=(const CExScanData&) = delete;

  // The defaults of a newly opened printer, and the gate and response events: 0, or -50 when
  // an event cannot be made (those made before it stay until teardown).
  std::int32_t Initialize();
  // Opens every gate so nothing waits on them any more, and ends both reads: flags cleared,
  // parked locks given back.
  void Release();

  // ---- Extended scanner: image intake, crop areas, stored images ----------------------------
  // (CExScanData_Intake.cpp, CExScanData_Crop.cpp, CExScanData_Store.cpp.) Lengths on the
  // document are in tenths of a millimetre; images are 8-bit gray at 200 dpi. All of it
  // is guarded by an image lock of its own, the innermost lock of the object, never held while
  // anything outside the object is called: the intake runs on the scanner notification's
  // thread, everything else on the application's.

  // The header of the last block taken in while the extended-scanner mode is on.
  using ScanImageHeader = std::array<std::uint8_t, kScanHeaderSize>;

  // The intake of one scanner data block, `size` bytes: the 46-byte header, then the encoded
  // image of the length the header gives. The scanner notification calls it with every block
  // it delivers while the extended-scanner mode is on, before it calls the application. The
  // image is decoded to gray, cut to the document found in it (auto size), trimmed at the left
  // and right edge (cut size), turned 90 degrees clockwise (rotate) and kept as the current
  // image for the crop and store operations; the document size is measured from it (auto
  // size). Returns the outcome, also kept as the last intake status: 0; -260 no header (a null
  // block or one shorter than 46 bytes); -240 image type 2 or data of a kind not read; -250
  // data not recognised or corrupt, a block holding fewer image bytes than its header says (a
  // cut image is never taken in), no document found; -50 memory. On any failure there is no
  // current image.
  std::int32_t SetScanImage(const std::uint8_t* block, std::uint64_t size);

  // The per-printer settings of the intake (the defaults after Initialize in brackets).
  bool AutoSize() const;                         // (on)
  void SetAutoSize(bool on);
  bool Rotate() const;                           // (on)
  void SetRotate(bool on);
  std::uint32_t CutSize() const;                 // trimmed from each side (0)
  void SetCutSize(std::uint32_t cut);
  void DocumentSize(std::uint32_t* width, std::uint32_t* height) const; // (1520 x 680)
  void SetDocumentSize(std::uint32_t width, std::uint32_t height);

  std::int32_t LastIntakeStatus() const;
  // Runs `read` on the current image while the image lock is held: false when there is none.
  template <typename Read>
  bool ReadCurrentImage(Read&& read) const {
    platform::CriticalSectionGuard guard(imageLock_);
    if (!currentImage_) return false;
    read(static_cast<const IPIMG&>(*currentImage_));
    return true;
  }

  // Crop area `id` on the document: 0 deletes every area; 1 is the whole document; any other
  // id gets (x1, y1)-(x2, y2), where 0xFFFF for x2 or y2 stands for the document's width or
  // height. 0, or -90 for an area outside the document.
  std::int32_t DefineCropArea(std::uint8_t id, std::uint16_t x1, std::uint16_t y1, std::uint16_t x2, std::uint16_t y2);
  // Whether area `id` is defined, and its corners.
  bool FindCropArea(int id, std::uint32_t* x1, std::uint32_t* y1, std::uint32_t* x2, std::uint32_t* y2) const;

  // The most images a printer stores.
  static constexpr std::uint32_t kMaxStoredImages = 255;
  std::uint32_t StoredImageCount() const;

  // Where stored images go: files in the user's folder (see platform.h), or memory blocks.
  enum class Storage : std::uint8_t { Memory, File };
  // Stores the crop of area `areaId` of the current image under `id` and the names (null: not
  // given): 0; -190 full; -90 a name that is not a clean file name, or that would make the
  // file name too long; -200 no such area; -210 stored already, or (files) another stored
  // image has that file; -230 the file cannot be made; -170 written short; -180, -260, -270,
  // -280 no current image (by the last intake's outcome); -240, -250, -50.
  std::int32_t StoreImage(Storage storage, int handle, std::uint32_t id, const WChar* name1, const WChar* name2,
                          std::uint8_t areaId);
  // Copies the first stored image with `id` and the given names (ignoring case) into `buffer`
  // of *size bytes; *size becomes its size. 0; -220 no crop area defined or no image matched;
  // -90 a name that is not clean; -140 the buffer is too small; -230 its file cannot be
  // opened; -290 its file cannot be read whole or no longer holds what was stored.
  std::int32_t RetrieveImage(int handle, std::uint32_t id, const WChar* name1, const WChar* name2, std::uint32_t* size,
                             std::uint8_t* buffer);
  // flags 0: every stored image; else those matching the id (bit 0), name1 (bit 1) and name2
  // (bit 2), ignoring case. 0, or -220 when no crop area is defined or nothing was deleted;
  // -230 when a file could not be deleted (its image stays stored, to be cleared again).
  std::int32_t ClearImage(int handle, std::uint8_t flags, std::uint32_t id, const WChar* name1, const WChar* name2);

  // The name of the file of a stored image, without its folder: handle, "XSCN", the id (none
  // for 0), "_", name1, "_", name2 and the extension of the image type.
  static WString ImageFileName(int handle, std::uint32_t id, const WChar* name1, const WChar* name2,
                               std::uint32_t imageType);

  // ---- Reads that keep the port locked ------------------------------------------------------
  // A check read or scan is busy from its start until its data was delivered or it was ended.
  // Every start gets a ticket of its own; the delivery of its data, its end and its parked port
  // lock all carry that ticket, so nothing that belongs to one read can end another (a stale
  // delivery, a losing second start, an abort racing a delivery). Exactly one path gives each
  // parked lock back.
  using Ticket = std::uint64_t; // 0: no read

  // Starts a read: its ticket, or 0 when a read of that kind is already busy. The read is
  // starting until Accept: an abort leaves it alone, its own start decides how it ends, and no
  // data is delivered to it.
  Ticket BeginRead(Read read);
  // The starting read's command goes to the printer now: data that comes from here on may be its
  // answer, and waits (AwaitStart) until the start has resolved. Data that came before was not.
  void Sending(Read read, Ticket ticket);
  // The printer took the read: from now on it is pending, its data is delivered to it, and an
  // abort may end it.
  void Accept(Read read, Ticket ticket);
  // Parks the port lock the read keeps until it ends. When the read has already ended (its
  // ticket is no longer current) the lock is given back at once.
  void ParkLock(Read read, Ticket ticket, std::unique_ptr<CParkedLock> lock);
  // For data that just came: while the current read's command has gone but its start has not
  // resolved (accepted or ended), waits for that, up to the reply wait. True when a read is
  // then pending (accepted and not being delivered); false at once when none is.
  bool AwaitStart(Read read);
  // The pending read's data is being handed to the application: its ticket, or 0 when no read
  // is pending (none busy, one still starting, or one already being delivered), so each read is
  // delivered to once and only once the printer took it. An abort leaves a read being
  // delivered alone.
  Ticket BeginDelivery(Read read);
  // The delivery of `ticket` did not happen after all: the read is pending again.
  void CancelDelivery(Read read, Ticket ticket);
  // Ends the read of `ticket` when it is still the current one: flag cleared, parked lock
  // given back. False when that read had already ended.
  bool EndRead(Read read, Ticket ticket);
  // Gives up the current read when it is pending (not starting, not being delivered), as its
  // data would end it: its parked lock is given back at once, a re-read waiting for it is
  // answered, its request is dropped, and the read stays busy, being delivered under its
  // ticket, until its empty result has reached the application (EndRead then). Its ticket, or
  // 0 when none was given up.
  Ticket AbortRead(Read read);
  // Ends the current read whatever its state (close, reset): its ticket, or 0.
  Ticket EndAnyRead(Read read);
  // Takes the current read's parked lock out of it, still locked, the read staying busy as it
  // is (*ticket: its ticket; 0 and null when no lock is parked). A close gives the lock back
  // before its port goes, and parks a new one with ParkLock when the port stays open.
  std::unique_ptr<CParkedLock> TakeParkedLock(Read read, Ticket* ticket);

  bool IsBusy(Read read) const;
  // The ticket of the current read, 0 when none.
  Ticket CurrentTicket(Read read) const;

  // The scan unit selected for this printer, '0' or '1'.
  std::uint32_t ScanUnit() const { return scanUnit_.load(); }
  void SetScanUnit(std::uint32_t unit) { scanUnit_.store(unit); }

  // ---- Scanned images kept for a re-read, and the request in progress ----------------------
  // A delivered scanner image, or the request of a scan or re-read waiting for its image.
  struct ScanImage {
    std::uint32_t id = 0;              // the 16-bit image id asked for
    std::vector<std::uint8_t> data;    // the image bytes after the header, all of them
    std::uint32_t value = 0;           // the value byte delivered with it
    std::uint32_t status = 0;          // the header's status with the cut bit clear
    std::uint32_t detail = 0;
    std::uint32_t requestKind = '1';   // '0': kept in the list once delivered; '1': not
  };

  // The request of the scan or re-read `ticket`: it replaces the one before. Whoever delivers
  // that read's image takes it; when the read ends without an image it is dropped.
  void SetPendingRequest(Ticket ticket, std::uint32_t id, std::uint32_t requestKind);
  // Scan data was handed to the application for the read `ticket` (the scanner notification
  // calls this before it ends the read): that read's request, when it has one, takes the image
  // and, asked with '0', goes into the list in place of an older image of its id (a cut image,
  // from a block shorter than its header says, only takes the older one out); a re-read
  // waiting for that read learns that its image came. A read that already ended (a printer
  // that stopped responding, a reset, a close) has no request left, so the empty result posted
  // for it is never kept nor taken for an image; nor is a block without a whole header.
  void TakeDelivery(Ticket ticket, const ScanBlock& block);

  // The list, in arrival order, one image per id. Each call is one step under the scan-data
  // lock, so a delivery on another thread never changes an image while it is read.
  void AddScanImage(std::unique_ptr<ScanImage> image);
  // Removes the first image of `id`: 0, or -90 when none has it.
  std::int32_t DeleteScanImage(std::uint16_t id);
  void ClearScanImages();
  // Runs `read` on the first image of `id` while the list holds it: false when none has it.
  bool ReadScanImage(std::uint16_t id, const std::function<void(const ScanImage&)>& read) const;
  std::size_t ScanImageCount() const;

  // ---- A re-read's wait for the image it asked the printer for -----------------------------
  // Arms the wait of the re-read `ticket` with its time-out, clearing what an earlier re-read
  // left on the response event: only a delivery for this read can end it.
  void ArmResponse(Ticket ticket, std::uint32_t timeoutMs);
  // Waits on the response event for the armed time: 0 when the image came, -80 when the read
  // ended without it, -70 when the time ran out (also without a response event).
  std::int32_t AwaitResponse();
  // Disarms the wait: the waiting flag and the time-out back to 0.
  void DisarmResponse();
  // Whether a re-read waits (the waiting flag), and its time-out.
  bool IsWaiting() const;
  std::uint32_t ResponseTimeout() const;

  platform::Event* ScanGate() const { return scanGate_.get(); }
  platform::Event* MicrGate() const { return micrGate_.get(); }
  platform::Event* ResponseEvent() const { return responseEvent_.get(); }

private:
  // ---- Extended scanner state (all under imageLock_) ----------------------------------------
  static constexpr std::uint32_t kTenthsPerInch = 2540; // tenths of a millimetre in an inch
  struct CropArea {
    std::uint32_t x1, y1, x2, y2;
  };
  struct BlockFree {
    void operator()(void* block) const { platform::FreeBlock(block); }
  };
  using Block = std::unique_ptr<void, BlockFree>;
  struct StoredImage {
    std::uint32_t id = 0;
    WString name1; // empty when none was given
    WString name2;
    std::uint32_t imageType = 0;
    std::uint32_t dataSize = 0;
    Storage storage = Storage::Memory;
    Block block;              // memory storage: the encoded image
    std::uint64_t digest = 0; // file storage: what the file must still hold
  };
  // What an intake reads of the settings, taken once at its start.
  struct IntakeSettings {
    std::uint32_t scanUnit, resolution, autoSize, rotate, cutSize;
  };

  void ResetImageState();
  void ReleaseImageState();
  std::int32_t TakeIn(const ScanBlock& block, const IntakeSettings& settings, CMyIPIMG& image) const;
  // The document in a decoded scan, by the finder of the scan unit: 0, -250 or -50.
  std::int32_t FindDocument(const CMyIPIMG& image, std::uint32_t bitsPerPixel, const IntakeSettings& settings,
                            IPIMGRECT* rect) const;
  // The crop of an area (tenths of a millimetre) of the current image: `out` when it is an image
  // of its own (the area reaches past the scan and is padded with white), else `out` stays
  // empty and *inCurrent is the crop's rectangle in the current image.
  std::int32_t CropImage(std::uint32_t x1, std::uint32_t y1, std::uint32_t x2, std::uint32_t y2, CMyIPIMG& out,
                         IPIMGRECT* inCurrent) const;
  // Crops and encodes the current image into a block (no folder) or the file `name` in `folder`.
  std::int32_t EncodeCropToStore(platform::StoredImageFolder* folder, const WChar* name, const CropArea& area, Block& block,
                                 std::uint32_t* size, std::uint64_t* digest) const;
  // The file name of a stored image's record (ImageFileName of its fields).
  static WString FileNameOf(int handle, const StoredImage& record);
  // Whether a record has `id` (0: any) and the given names (null: any), ignoring case.
  static bool Matches(const StoredImage& record, std::uint32_t id, const WChar* name1, const WChar* name2);
  // The first record with exactly `id` and the given names, or null.
  StoredImage* FindStoredImage(std::uint32_t id, const WChar* name1, const WChar* name2) const;
  // Deletes record `index` with its file in `folder` (null: the folder could not be opened):
  // false, and the record kept, when the file is still there.
  bool DeleteStoredImage(const platform::StoredImageFolder* folder, int handle, std::size_t index);

  mutable platform::CriticalSection imageLock_;
  std::uint32_t resolution_ = 2000;
  std::uint32_t autoSize_ = 1;
  std::uint32_t rotate_ = 1;
  std::int32_t lastIntakeStatus_ = -180;
  std::uint32_t imageType_ = 0;
  std::uint32_t bitsPerPixel_ = 0;
  std::unique_ptr<CMyIPIMG> currentImage_;
  std::uint32_t cutSize_ = 0;
  std::uint32_t documentWidth_ = 1520;
  std::uint32_t documentHeight_ = 680;
  std::map<int, CropArea> cropAreas_;
  std::vector<std::unique_ptr<StoredImage>> storedImages_;
  std::unique_ptr<ScanImageHeader> headerCopy_;

  struct ReadState {
    Ticket ticket = 0; // nonzero while busy
    bool sending = false;
    bool accepted = false;
    bool delivering = false;
    std::unique_ptr<CParkedLock> parked;
    // Manual reset: reset while the read's command has gone and its start is unresolved.
    std::unique_ptr<platform::Event> settled = platform::Event::Create(true, true);
  };
  // The outcome of a re-read's wait.
  enum class Response : std::uint8_t { Waiting, Came, Ended };

  // Ends the state's read under lock_, handing back its parked lock for release after it; the
  // scan's request and a re-read waiting for it end with the read.
  std::unique_ptr<CParkedLock> EndLocked(ReadState& state);
  // The scan's request dropped and a re-read waiting for it told that the read ended; under lock_.
  void DropRequestLocked(const ReadState& state);
  // The start resolved (accepted or ended): data waiting for it goes on; under lock_.
  static void SettleLocked(ReadState& state);
  // Answers a re-read waiting for `ticket` with `response`; under lock_.
  void RespondLocked(Ticket ticket, Response response);
  ReadState& StateOf(Read read) { return read == Read::Micr ? micr_ : scan_; }
  const ReadState& StateOf(Read read) const { return read == Read::Micr ? micr_ : scan_; }

  std::atomic<std::uint32_t> scanUnit_{'0'};
  std::unique_ptr<platform::Event> scanGate_;
  std::unique_ptr<platform::Event> micrGate_;
  std::unique_ptr<platform::Event> responseEvent_;

  // Guards the two read states. A parked lock is taken out under it and released after it is
  // left, so exactly one path gives each parked lock back, and no port-manager call is made
  // with it held.
  mutable platform::CriticalSection lock_;
  ReadState micr_;
  ReadState scan_;
  Ticket lastTicket_ = 0;

  // Also under lock_: the request in progress with the read it belongs to, the image list, and
  // the re-read waiting for its image (the waiting flag carries that read's ticket).
  Ticket pendingTicket_ = 0;
  std::unique_ptr<ScanImage> pending_;
  std::vector<std::unique_ptr<ScanImage>> images_;
  Ticket waitingTicket_ = 0;
  std::uint32_t responseTimeout_ = 0;
  Response response_ = Response::Waiting;
};

} // namespace krv
