/* Control interface of the simulated port manager, for tests. Exported with C linkage from the
 * same shared library as the eight port-manager entry points. Everything crossing it is plain
 * data: structs whose pointers are valid for the length of the call, and visitors that receive
 * records one by one so the caller copies what it wants to keep.
 *
 * Addresses and device keys are UTF-16 text ending in a NUL unit. Every function returns a
 * port-manager status (PM_OK, PM_E_NOT_FOUND for an unknown address, PM_E_ARGUMENT, ...) unless
 * it says otherwise. */
#ifndef KRV_STANDIN_PMSIM_ABI_H
#define KRV_STANDIN_PMSIM_ABI_H

#include "portmgr_abi.h"

#ifdef __cplusplus
extern "C" {
#endif

#if defined(PMSIM_BUILDING) && defined(_WIN32)
#define PMSIM_API __declspec(dllexport)
#elif defined(PMSIM_BUILDING)
#define PMSIM_API __attribute__((visibility("default")))
#else
#define PMSIM_API
#endif

/* Entry points, as named in the call log, the fault injection and the violations. */
#define PMSIM_EP_OPEN 1u
#define PMSIM_EP_CLOSE 2u
#define PMSIM_EP_LOCK 3u
#define PMSIM_EP_UNLOCK 4u
#define PMSIM_EP_SEND_RECEIVE 5u
#define PMSIM_EP_IOCTL 6u
#define PMSIM_EP_REGISTER 7u
#define PMSIM_EP_UNREGISTER 8u

/* Kinds of device values. */
#define PMSIM_VALUE_NUMBER 1u
#define PMSIM_VALUE_BYTES 2u
#define PMSIM_VALUE_TEXT 3u

/* A device value: a number (Ioctl 0x4007000A), bytes (0x40070009) or text (0x4007000B). A key
 * that begins with "/" is matched as is, any other key is a name under the device. */
typedef struct PmSimValue {
  const char16_t* key;
  uint32_t kind;
  uint32_t number;
  const uint8_t* bytes;
  uint64_t byteCount;
  const char16_t* text; /* NUL-terminated */
} PmSimValue;

/* A simulated device. The model name becomes the text value "/Id.ModelName" and the port type
 * the text value "PortType"; treeName is the device's name under "/RP/" in the device tree
 * (null: the text after the address's last "/RP/"). */
typedef struct PmSimDeviceConfig {
  const char16_t* address;
  const char16_t* modelName;
  const char16_t* portType;
  const char16_t* treeName;
  uint32_t deviceId;            /* value "Id.DeviceID" */
  uint32_t connectionState;     /* Ioctl 0x40040002 */
  uint32_t status;              /* Ioctl 0x40050001 */
  uint16_t extendedStatus;      /* Ioctl 0x40050003 */
  uint16_t inkStatus;           /* Ioctl 0x40050002 */
  uint8_t battery[2];           /* Ioctl 0x40050005 */
  uint8_t statusArray[13];      /* Ioctl 0x40040005 */
  uint8_t offlineLong[5];       /* Ioctl 0x40050022 */
  uint8_t offlineShort;         /* Ioctl 0x40050021 */
  const PmSimValue* values;     /* further device values */
  uint32_t valueCount;
} PmSimDeviceConfig;

/* An event the printer sends. With PMSIM_EVENT_APPLY the matching state word (connection
 * state 0x40002, status 0x50001, ink 0x50002, extended 0x50003, battery 0x50005, offline
 * responses 0x50021/0x50022) takes the event's value when the event is delivered. delayMs
 * counts from the moment the event is queued (after a reply: from the reply). */
#define PMSIM_EVENT_APPLY 1u
typedef struct PmSimEvent {
  uint32_t code;
  uint32_t delayMs;
  const uint8_t* data;
  uint64_t size;
  uint32_t flags;
} PmSimEvent;

/* What the simulated printer answers by itself, to commands no rule scripts, comes from its
 * state and from device values a test may set (PmSim_SetValue):
 *   "Printer.Info.<n>"     bytes: the whole reply to GS I n, header included (texts 65 to 69 are
 *                          a header byte, the text and a NUL);
 *   "Printer.Counter.<n>"  number: maintenance counter n, answered in plain decimal; GS g 0
 *                          clears it;
 *   "Printer.Setting.<a>"  number: user setting a of GS ( E (116, 't': the automatic power-off
 *                          time);
 *   "Printer.Ink.<n>"      bytes: the reply to GS r n (a count digit, then "ddd " per value).
 * The stamp's status byte (DLE EOT 0 1) is byte 6 of the status array.
 * In direct-I/O mode (Ioctl 0x60050002 with 2) the printer's answer to bytes sent without a
 * reply buffer comes as events 0x501FF and 0x60002; a rule's events can bring it in pieces.
 *
 * A scripted answer to a command. The command matches the bytes sent exactly, or as their
 * beginning with PMSIM_RULE_PREFIX; an exact rule wins over a prefix rule and a later rule
 * over an earlier one. With PMSIM_RULE_TEXT the reply bytes are text: asked for without
 * PM_REPLY_RAW in the reply kind, they arrive widened to UTF-16LE up to their first NUL, with a
 * NUL unit added. A delay longer than the caller's time-out gives PM_E_TIMEOUT. A nonzero
 * status is returned after the reply is copied. times: how many calls the rule answers (0: any
 * number). The events are sent after the reply. */
#define PMSIM_RULE_PREFIX 1u
#define PMSIM_RULE_TEXT 2u
#define PMSIM_RULE_WRITTEN 4u /* the port takes only `written` bytes of the command */
typedef struct PmSimRule {
  const uint8_t* command;
  uint64_t commandLength;
  uint32_t flags;
  const uint8_t* reply;
  uint64_t replyLength;
  uint32_t delayMs;
  uint32_t status;
  uint32_t times;
  const PmSimEvent* events;
  uint32_t eventCount;
  uint64_t written; /* with PMSIM_RULE_WRITTEN */
} PmSimRule;

/* One call of an entry point, as logged when it returned. */
typedef struct PmSimCall {
  uint64_t sequence;
  uint32_t entry;        /* PMSIM_EP_* */
  uint32_t status;       /* what the call returned */
  uint64_t handle;       /* the handle passed, or the one Open gave */
  uint32_t code;         /* Ioctl code, event code, or reply kind of SendReceive */
  uint32_t timeoutMs;    /* Lock and SendReceive */
  uint64_t capacity;     /* output or reply capacity */
  uint64_t thread;       /* PmSim_CurrentThread() of the calling thread */
  uint32_t fromCallback; /* 1 when made from inside a callback of this port manager */
  uint32_t lockDepth;    /* the port's lock depth when the call returned */
  const char16_t* key;   /* the address of Open, the key of a keyed Ioctl (no NUL) */
  uint64_t keyLength;
  const uint8_t* data;   /* bytes of SendReceive, input of Ioctl */
  uint64_t dataLength;
  /* SendReceive: the state the caller's ready-wait read last on this handle and thread before
   * it (0x40050003 extended status, as for a command taken while offline; 0x40050001 status),
   * 0 when it read none since its connection state or its previous SendReceive. */
  uint32_t readyProbe;
} PmSimCall;
typedef void (*PmSimCallVisitor)(void* context, const PmSimCall* call);

/* Faults of the caller that the port manager noticed. */
#define PMSIM_V_UNKNOWN_HANDLE 1u /* a handle that was never opened */
#define PMSIM_V_CALL_AFTER_CLOSE 2u /* a handle used after its Close */
#define PMSIM_V_UNLOCK_WITHOUT_LOCK 3u /* Unlock by a handle that does not hold the lock */
#define PMSIM_V_CLOSE_WITH_LOCK 4u /* Close while the handle held the lock (released) */
#define PMSIM_V_UNREGISTER_IN_CALLBACK 5u /* UnRegisterCallback from a callback of that registration */
#define PMSIM_V_CLOSE_IN_CALLBACK 6u /* Close from a callback of that handle */
#define PMSIM_V_UNKNOWN_REGISTRATION 7u /* UnRegisterCallback of four values never registered */
#define PMSIM_V_UNLOCK_EXCLUSIVE 8u /* the lock released while exclusive mode was on */
#define PMSIM_V_EXCLUSIVE_WITHOUT_LOCK 9u /* exclusive mode entered without holding the lock */
#define PMSIM_V_UNKNOWN_IOCTL 10u /* an Ioctl code the port manager does not know */
#define PMSIM_V_UNANSWERED_COMMAND 11u /* a reply asked for a command no rule answers */
#define PMSIM_V_CLAMP_PAIRING 12u /* clamp bracket opened twice or closed unopened */
#define PMSIM_V_RESET_WITHOUT_LOCK 13u /* Ioctl 0x60060004 without holding the lock */
#define PMSIM_V_BAD_ARGUMENT 14u /* null pointers or lengths that do not fit */
#define PMSIM_V_CONTROL_IN_CALLBACK 15u /* a control call that would wait for its own callback */
typedef struct PmSimViolation {
  uint32_t kind;  /* PMSIM_V_* */
  uint32_t entry; /* PMSIM_EP_* or 0 */
  uint64_t handle;
  const char* text;
} PmSimViolation;
typedef void (*PmSimViolationVisitor)(void* context, const PmSimViolation* violation);
typedef void (*PmSimBytesVisitor)(void* context, const uint8_t* data, uint64_t size);

/* The state of one port, for observation. */
typedef struct PmSimPortInfo {
  uint32_t lockDepth;
  uint64_t lockOwner;      /* handle holding the lock, 0 when none */
  uint32_t foreignLock;    /* 1 while another client holds the lock */
  uint32_t exclusive;      /* exclusive mode (Ioctl 0x60060005) */
  uint32_t directIo;       /* direct-I/O mode (Ioctl 0x60050002) */
  uint32_t clampOpen;      /* inside a clamp bracket (Ioctl 0x60030002) */
  uint32_t openHandles;
  uint32_t registrations;
  uint32_t resets;         /* resets asked for (Ioctl 0x40060004 and 0x60060004) */
  uint32_t monitorInterval; /* Ioctl 0x60060006 */
  uint32_t echoTime;       /* Ioctl 0x60060007 */
  uint32_t echoCount;
  uint32_t pendingEvents;  /* events queued and not yet delivered */
  uint32_t lockWaiters;    /* Lock calls waiting for the lock another holds */
} PmSimPortInfo;

/* Everything back to the start: devices, handles (all closed, their callbacks waited for),
 * rules, faults, the call log and the violations. */
PMSIM_API uint32_t PmSim_Reset(void);

PMSIM_API uint32_t PmSim_AddDevice(const PmSimDeviceConfig* config);
/* Removes a device; its open handles are closed as if by Close. */
PMSIM_API uint32_t PmSim_RemoveDevice(const char16_t* address);
PMSIM_API uint32_t PmSim_SetValue(const char16_t* address, const PmSimValue* value);
PMSIM_API uint32_t PmSim_RemoveValue(const char16_t* address, const char16_t* key);

/* Sets a state item, named by the Ioctl code that reads it (0x40040002, 0x40040005,
 * 0x40050001, 0x40050002, 0x40050003, 0x40050005, 0x40050021, 0x40050022); size must be the
 * item's size. emit != 0 also sends the matching event (0x40002, or 0x50000 plus the code's low
 * 16 bits; the status array has none). */
PMSIM_API uint32_t PmSim_SetState(const char16_t* address, uint32_t readCode, const void* data, uint64_t size,
                                  uint32_t emit);
/* While on, the read of that state item answers PM_E_NOT_AVAILABLE. */
PMSIM_API uint32_t PmSim_SetUnavailable(const char16_t* address, uint32_t readCode, uint32_t on);
/* The events a reset (Ioctl 0x40060004 / 0x60060004) sends; by default connection state 4 at
 * once and 1 after 50 ms, both applied. count 0: a reset sends nothing. */
PMSIM_API uint32_t PmSim_SetResetSequence(const char16_t* address, const PmSimEvent* events, uint32_t count);

/* The events the port sends after each successful Open, timed from the Open: a printer that
 * becomes ready late (connection state 3 at open, then 1 after a delay), refuses (2) or stops
 * responding (5) during the open's handshake. By default none. */
PMSIM_API uint32_t PmSim_SetOpenSequence(const char16_t* address, const PmSimEvent* events, uint32_t count);

/* The check reader. A check inserted waits in the reader until a read ("FS a 0") takes it, or is
 * taken at once by a read already waiting; readMs after the read took it, the port sends its
 * magnetic-ink line as event 0x50013 (16-bit units: status, with status bit 0x08 the detail and
 * a 0x1F unit, then the line and a zero unit). "DLE ENQ 3" cancels a read that waits for a
 * check; "FS b" answers the last result again; "FS a 2" and "FF" eject the check, which
 * "DLE EOT 8 1" reports (bit 2) while it is in the reader. RemoveCheck takes out the oldest
 * check still waiting (PM_E_NOT_FOUND when none). */
PMSIM_API uint32_t PmSim_InsertCheck(const char16_t* address, const char* micrLine, uint32_t status, uint32_t detail,
                                     uint32_t readMs);
PMSIM_API uint32_t PmSim_RemoveCheck(const char16_t* address);

/* The scanner. A document inserted waits in the scanner until a scan ("GS ( G" fn 'A' n id)
 * takes it, or is taken at once by a scan already waiting; scanMs after that the port sends the
 * scan as event 0x2004A: a 46-byte header (status at 4, detail at 5, the image format's value
 * 100 x m + n at 6, the value source at 34, the image's length at 42; the id at 10, the width
 * and height at 12 and 16) and an image of the check, drawn with a border, printed lines, a
 * magnetic-ink band and checkNumber, and encoded in the format ("FS ( g" fn '2' m n: '1' '0'
 * TIFF Group 4, '0' '0' TIFF JPEG, '0' '1' BMP, '0' '2' TIFF, '2' '0'..'2' JPEG of three
 * qualities) and quality (fn '(' d1: 1 black and white; d3: added to every pixel) set for the
 * unit the last fn ' ' selected. The scanner keeps each image under its id while its memory
 * has room (by default 8 MiB): fn 'B' sends it again, 'D' and 'E' delete, 'F' lists the ids,
 * 'G' tells the bytes left; the other queries answer what was set. "DLE ENQ 3" and
 * "DLE DC4 8" cancel a scan that waits for a document; "FF" ejects the document. RemoveDocument
 * takes out the oldest document still waiting (PM_E_NOT_FOUND when none). */
PMSIM_API uint32_t PmSim_InsertDocument(const char16_t* address, const char* checkNumber, uint32_t scanMs);
PMSIM_API uint32_t PmSim_RemoveDocument(const char16_t* address);
/* What happens to the next `count` blocks the scanner sends (scans and images sent again);
 * count 0 clears every fault. */
#define PMSIM_SCAN_FAIL 1u   /* the scan fails: the block has status `value` and no image, nothing is kept */
#define PMSIM_SCAN_DELAY 2u  /* the block comes `value` ms later */
#define PMSIM_SCAN_CUT 3u    /* only the first `value` bytes of the block are sent; its header still gives the whole length */
#define PMSIM_SCAN_DAMAGE 4u /* the image bytes from offset `value` of the image on are overwritten */
#define PMSIM_SCAN_LOSE 5u   /* the block is not sent */
PMSIM_API uint32_t PmSim_SetScanFault(const char16_t* address, uint32_t fault, uint32_t value, uint32_t count);
/* The scanner's image memory in bytes, and the byte its clamp-status query ("GS ( G" fn ' ')
 * answers (bit 3: the document path is not clear). */
PMSIM_API uint32_t PmSim_SetScanner(const char16_t* address, uint32_t memory, uint32_t clampStatus);
typedef struct PmSimScannerInfo {
  uint32_t documentsWaiting;
  uint32_t scanPending; /* a scan waits for a document */
  uint32_t scans;       /* scans asked for */
  uint32_t clamped;     /* a document is clamped or loaded, until cancel or eject */
  uint32_t unit;        /* the unit the last "FS ( g" fn ' ' selected */
  uint32_t paper;       /* the last "GS ( G" fn 'P' */
  uint32_t images;      /* images kept */
  uint32_t memoryLeft;
} PmSimScannerInfo;
PMSIM_API uint32_t PmSim_GetScannerInfo(const char16_t* address, PmSimScannerInfo* info);

/* Sends an event to every matching registration of every open handle of the port, after the
 * events queued before it. wait != 0: returns when all its callbacks have returned
 * (PM_E_FAILED, without waiting, when called from a callback of that port). The state words
 * are not changed (see PMSIM_EVENT_APPLY). */
PMSIM_API uint32_t PmSim_InjectEvent(const char16_t* address, const PmSimEvent* event, uint32_t wait);
/* Waits until every event queued for the port (null: for every port) has been delivered. */
PMSIM_API uint32_t PmSim_WaitIdle(const char16_t* address);

PMSIM_API uint32_t PmSim_AddRule(const char16_t* address, const PmSimRule* rule);
PMSIM_API uint32_t PmSim_ClearRules(const char16_t* address);

/* The next `count` calls of the entry point return `status` and do nothing else. With
 * PMSIM_FAULT_CODE only calls with that Ioctl code (Ioctl) or event code (RegisterCallback,
 * UnRegisterCallback) count. PmSim_TimeoutNext makes SendReceive and Lock wait out their
 * time-out and then give PM_E_TIMEOUT; other entry points give it at once. */
#define PMSIM_FAULT_CODE 1u
PMSIM_API uint32_t PmSim_FailNext(uint32_t entry, uint32_t status, uint32_t flags, uint32_t code, uint32_t count);
PMSIM_API uint32_t PmSim_TimeoutNext(uint32_t entry, uint32_t flags, uint32_t code, uint32_t count);
PMSIM_API uint32_t PmSim_ClearFaults(void);

/* Another client takes (on != 0) or gives back the port's lock. Taking it fails with
 * PM_E_TIMEOUT while a handle holds the lock. */
PMSIM_API uint32_t PmSim_SetForeignLock(const char16_t* address, uint32_t on);

/* Observation. */
PMSIM_API uint64_t PmSim_CurrentThread(void);
PMSIM_API void PmSim_GetCalls(PmSimCallVisitor visitor, void* context);
PMSIM_API void PmSim_ClearCalls(void);
PMSIM_API uint32_t PmSim_GetSent(const char16_t* address, PmSimBytesVisitor visitor, void* context);
PMSIM_API uint32_t PmSim_GetPortInfo(const char16_t* address, PmSimPortInfo* info);
PMSIM_API void PmSim_GetViolations(PmSimViolationVisitor visitor, void* context);
PMSIM_API void PmSim_ClearViolations(void);
/* Open handles and live registrations over all ports. */
PMSIM_API uint32_t PmSim_OpenHandleCount(void);
PMSIM_API uint32_t PmSim_RegistrationCount(void);

#ifdef __cplusplus
}
#endif

#endif
