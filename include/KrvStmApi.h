/*
 * KrvStmApi: status monitoring and device control for receipt printers.
 *
 * Every export returns 0 (or a new handle) on success and one of the negative result codes
 * below on failure. Exports are added to this header as they become available.
 */
#ifndef KRVSTMAPI_H
#define KRVSTMAPI_H

#include <stdint.h>

#ifdef _WIN32
#define KRV_CALLBACK __stdcall
#define KRV_WINAPI __stdcall
#else
#define KRV_CALLBACK
#define KRV_WINAPI
#endif

#if defined(KRV_BUILDING_LIBRARY)
#ifdef _WIN32
#define KRV_API __declspec(dllexport)
#else
#define KRV_API __attribute__((visibility("default")))
#endif
#else
#ifdef _WIN32
#define KRV_API __declspec(dllimport)
#else
#define KRV_API
#endif
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Result codes ------------------------------------------------------------------- */
#define KRV_SUCCESS                0
#define KRV_ERR_TYPE             (-10)   /* open type other than 1 (port name) and 2 (queue name) */
#define KRV_ERR_OPENED           (-20)   /* the calling thread already has this port open */
#define KRV_ERR_NO_PRINTER       (-30)   /* printer or port not found, or a spooler call failed */
#define KRV_ERR_NO_TARGET        (-40)   /* port refused at open, or model data cannot be loaded */
#define KRV_ERR_NO_MEMORY        (-50)   /* resource failure (memory, events, text conversion) */
#define KRV_ERR_HANDLE           (-60)   /* handle not open */
#define KRV_ERR_TIMEOUT          (-70)   /* time-out */
#define KRV_ERR_ACCESS           (-80)   /* any other port failure, or a reply of the wrong length */
#define KRV_ERR_PARAM            (-90)   /* bad argument */
#define KRV_ERR_NOT_SUPPORT     (-100)   /* not supported by this printer model, port type or mode */
#define KRV_ERR_NO_BACK_PROC    (-130)   /* no read-back notification registered */
#define KRV_ERR_BUFFER_OVERFLOW (-140)   /* the caller's buffer is too small */
#define KRV_ERR_XSCN_MODE       (-160)   /* extended-scanner mode changed while a printer is open */
#define KRV_ERR_WRITE_SHORT     (-170)   /* a stored-image file was written short */
#define KRV_ERR_NO_IMAGE        (-180)   /* no image, or no such stored image */
#define KRV_ERR_IMAGE_FULL      (-190)   /* 255 images are already stored */
#define KRV_ERR_NO_CROP_AREA    (-200)   /* the crop area is missing or empty */
#define KRV_ERR_ALREADY         (-210)   /* already registered, or the image is already stored */
#define KRV_ERR_NO_MATCH        (-220)   /* no crop areas are defined, or nothing matched */
#define KRV_ERR_FILE_CREATE     (-230)   /* a stored-image file cannot be created or opened */
#define KRV_ERR_IMAGE_TYPE      (-240)   /* image type not supported */
#define KRV_ERR_IMAGE_FAILED    (-250)   /* image processing failed */
#define KRV_ERR_NO_DATA         (-260)   /* no image data */
#define KRV_ERR_SCAN_FORMAT     (-270)   /* the last scan's image format is not taken in */
#define KRV_ERR_SCAN_FAILED     (-280)   /* taking in the last scan's image failed */
#define KRV_ERR_FILE_READ       (-290)   /* a stored-image file cannot be read */
#define KRV_ERR_NOT_CLEARED     (-300)   /* the document did not clear before a scan */
#define KRV_ERR_EXEC_FUNCTION   (-310)   /* another call holds this handle */
#define KRV_ERR_EXEC_MICR       (-320)   /* a check read is running */
#define KRV_ERR_EXEC_SCAN       (-330)   /* a scan is running */
#define KRV_ERR_NO_PORT_MANAGER (-340)   /* the port manager is missing */
#define KRV_ERR_SPOOLER         (-350)   /* the print spooler is unavailable */
#define KRV_ERR_RESET           (-400)   /* the printer is being reset */
#define KRV_ERR_LOCKED         (-1000)   /* the port lock timed out, or locking failed otherwise */
#define KRV_ERR_STAMP_REFUSED  (-1010)   /* the stamp was refused by the printer's status */

/* ---- Notification targets ----------------------------------------------------------- */
typedef int (KRV_CALLBACK *KrvStatusProc)(uint32_t status);
typedef int (KRV_CALLBACK *KrvStatusProcEx)(uint32_t status, char* portName);
typedef int (KRV_CALLBACK *KrvInkStatusProc)(uint16_t status);
typedef int (KRV_CALLBACK *KrvInkStatusProcEx)(uint16_t status, char* portName);
typedef int (KRV_CALLBACK *KrvPresenterProc)(uint8_t event);
typedef int (KRV_CALLBACK *KrvPresenterProcEx)(uint8_t event, char* portName);
typedef int (KRV_CALLBACK *KrvBatteryProcEx)(uint8_t first, uint8_t second, char* portName);
typedef int (KRV_CALLBACK *KrvReadBackProc)(void);
typedef int (KRV_CALLBACK *KrvReadBackProcEx)(char* portName);

/* ---- Opening and closing ------------------------------------------------------------- */

/* Kinds of name BiOpenMonPrinter takes. */
#define KRV_TYPE_PORT     1   /* a port name, such as USB002 or \\host\port */
#define KRV_TYPE_PRINTER  2   /* a printer-queue name */

/* Opens a printer by port or queue name; the new handle (1 or more) or a result code. */
KRV_API int KRV_WINAPI BiOpenMonPrinter(int type, const char* name);
/* Closes a handle. A printer that refuses to close keeps its handle. */
KRV_API int KRV_WINAPI BiCloseMonPrinter(int handle);
/* Takes the port's lock for this handle until BiUnlockPrinter (time-out in milliseconds). */
KRV_API int KRV_WINAPI BiLockPrinter(int handle, int timeout);
KRV_API int KRV_WINAPI BiUnlockPrinter(int handle);

/* ---- Status and notifications ------------------------------------------------------------
 * The status words the library keeps from the printer's own reports, read without printer
 * traffic; the real-time status asked of the printer; and notifications of changes. Each
 * registration calls its target (or sends WM_COMMAND to the window's parent, with the window's
 * control identifier in the low word of wParam and the window in lParam, after writing the
 * value into the variables) on a thread of the library's own, in the order of the changes; the
 * status, ink and battery registrations deliver the present value first. A kind can be
 * registered once per handle (-210 until it is cancelled). No target is called once its
 * cancellation or the handle's BiCloseMonPrinter has returned, unless that call came from
 * inside a target. */

/* A window of the application (HWND on Windows). */
typedef void* KrvWindow;

/* Status word bits the library sets itself. */
#define KRV_STATUS_NOT_RESPONDING 0x00000001u /* only bits 0, 1 and 31 are shown while it is set */
#define KRV_STATUS_ONE_SHOT       0x00000002u /* shown once after the printer reported it */
#define KRV_STATUS_SPOOLER_STOPPED 0x80000000u

KRV_API int KRV_WINAPI BiGetStatus(int handle, uint32_t* status);
KRV_API int KRV_WINAPI BiGetExtendStatus(int handle, uint16_t* extendedStatus);
/* Five bytes; while the printer is neither offline nor not responding only the first is
 * written (0). */
KRV_API int KRV_WINAPI BiGetOfflineCode(int handle, uint8_t* code);
KRV_API int KRV_WINAPI BiGetInkStatus(int handle, uint16_t* inkStatus);
KRV_API int KRV_WINAPI BiGetBatteryStatus(int handle, uint8_t* first, uint8_t* second);
KRV_API int KRV_WINAPI BiGetRealStatus(int handle, uint32_t* status);

KRV_API int KRV_WINAPI BiSetStatusBackFunction(int handle, KrvStatusProc function);
KRV_API int KRV_WINAPI BiSetStatusBackFunctionEx(int handle, KrvStatusProcEx function);
KRV_API int KRV_WINAPI BiSetStatusBackWnd(int handle, KrvWindow window, uint32_t* status);
KRV_API int KRV_WINAPI BiCancelStatusBack(int handle);
KRV_API int KRV_WINAPI BiSetInkStatusBackFunction(int handle, KrvInkStatusProc function);
KRV_API int KRV_WINAPI BiSetInkStatusBackFunctionEx(int handle, KrvInkStatusProcEx function);
KRV_API int KRV_WINAPI BiSetInkStatusBackWnd(int handle, KrvWindow window, uint16_t* inkStatus);
KRV_API int KRV_WINAPI BiCancelInkStatusBack(int handle);
KRV_API int KRV_WINAPI BiSetPresenterEventBackFunction(int handle, KrvPresenterProc function);
KRV_API int KRV_WINAPI BiSetPresenterEventBackFunctionEx(int handle, KrvPresenterProcEx function);
/* A null window is accepted: nothing is then delivered. */
KRV_API int KRV_WINAPI BiSetPresenterEventBackWnd(int handle, KrvWindow window, uint8_t* event);
KRV_API int KRV_WINAPI BiCancelPresenterEventBack(int handle);
KRV_API int KRV_WINAPI BiSetBatteryStatusBackFunctionEx(int handle, KrvBatteryProcEx function);
/* `portName` receives the port name (260 characters with its terminator) with each delivery. */
KRV_API int KRV_WINAPI BiSetBatteryStatusBackWndEx(int handle, KrvWindow window, uint8_t* first, uint8_t* second,
                                                   char* portName);
KRV_API int KRV_WINAPI BiCancelBatteryStatusBack(int handle);
/* ---- Device control ------------------------------------------------------------------ */

/* Resets the printer (not on serial or Bluetooth ports). A check read or scan still pending
   after 500 ms is abandoned by the reset. */
KRV_API int KRV_WINAPI BiResetPrinter(int handle);
/* The same without the port's lock, so it also runs while another client holds the port. */
KRV_API int KRV_WINAPI BiForceResetPrinter(int handle);
/* Tells the printer to recover from an error. */
KRV_API int KRV_WINAPI BiCancelError(int handle);
/* The printer's type id, multi-byte font code, type variant and model-specific byte. */
KRV_API int KRV_WINAPI BiGetType(int handle, uint8_t* typeId, uint8_t* font, uint8_t* variant, uint8_t* special);
/* Reads and clears a maintenance counter. */
KRV_API int KRV_WINAPI BiGetCounter(int handle, uint16_t index, uint32_t* value);
KRV_API int KRV_WINAPI BiResetCounter(int handle, uint16_t index);
/* Pulses cash drawer 1 or 2 for 1 to 8 units. */
KRV_API int KRV_WINAPI BiOpenDrawer(int handle, uint8_t drawer, uint8_t pulse);
/* Not supported: always -100. */
KRV_API int KRV_WINAPI BiCheckPrint(int handle, uint8_t* data);
/* One printer-information block: *size holds the buffer's capacity (1 to 80) on entry and the
   block's length on return. */
KRV_API int KRV_WINAPI BiGetPrnCapability(int handle, uint8_t id, uint8_t* size, uint8_t* buffer);

/* ---- Direct input and output and data files -------------------------------------------- */

/* Sends raw bytes and collects what the printer sends back within the time-out (milliseconds):
   *readLength is the read buffer's capacity on entry (0: nothing is read) and the bytes
   collected on return. With nulTerminated != 0 the collection ends after the first NUL byte.
   option != 0 takes the reply from the port manager's second reply channel. */
KRV_API int KRV_WINAPI BiDirectIO(int handle, uint8_t writeLength, const uint8_t* writeData, uint8_t* readLength,
                                  uint8_t* readBuffer, uint32_t timeout, uint32_t nulTerminated);
KRV_API int KRV_WINAPI BiDirectIOEx(int handle, uint32_t writeLength, const uint8_t* writeData, uint32_t* readLength,
                                    uint8_t* readBuffer, uint32_t timeout, uint32_t nulTerminated, uint8_t option);
/* Loads the named commands of a data file ("name=value" lines) into the handle. */
KRV_API int KRV_WINAPI BiSendDataFile(int handle, const char* path);
/* Sends a named command of the handle's data file and reads a reply of the named read type:
   *readSize is the buffer's capacity on entry and the reply's length on return. */
KRV_API int KRV_WINAPI BiDirectSendRead(int handle, const char* command, const char* readType, uint32_t* readSize,
                                        uint8_t* readBuffer, uint32_t timeout, uint32_t nulTerminated);

/* ---- Monitoring and echo settings -------------------------------------------------------- */

KRV_API int KRV_WINAPI BiSetMonInterval(int handle, uint16_t first, uint16_t second);
/* The status-monitor interval of a network printer, in seconds (no effect on other ports). */
KRV_API int KRV_WINAPI BiSetMonEtherInterval(int handle, uint16_t interval);
KRV_API int KRV_WINAPI BiSetReadWaitTimeOut(int handle, uint16_t timeout);
/* The echo (ping) count and time of every network printer the port manager knows. */
KRV_API int KRV_WINAPI BiSetDefaultEchoTime(uint8_t count, uint16_t time);
/* The echo (ping) count and time of a network printer (no effect on other ports). */
KRV_API int KRV_WINAPI BiSetEtherEchoTime(int handle, uint8_t count, uint16_t time);

/* ---- Ink --------------------------------------------------------------------------------- */

/* What the printer stores about its ink cartridge (60 bytes, little-endian numbers). */
typedef struct InkCartridgeRecord {
  uint16_t field1;          /* offset 0 */
  uint16_t field2;          /* 2 */
  uint16_t field3;          /* 4 */
  uint16_t field4;          /* 6 */
  uint16_t field5;          /* 8 */
  uint8_t reserved1[2];     /* 10: not written */
  uint32_t field6;          /* 12: 0 or 1 */
  uint8_t field7;           /* 16 */
  uint8_t reserved2;        /* 17: not written */
  uint16_t field8;          /* 18 */
  uint16_t field9;          /* 20 */
  uint16_t field10;         /* 22 */
  uint8_t field11;          /* 24 */
  uint8_t field12;          /* 25 */
  char date[11];            /* 26: ten decimal digits and a 0 byte */
  uint8_t field14;          /* 37 */
  uint8_t field15;          /* 38 */
  uint8_t field16;          /* 39 */
  uint8_t field17;          /* 40 */
  uint8_t field18;          /* 41 */
  uint8_t field19;          /* 42 */
  uint8_t cartridgeType;    /* 43 */
  char cartridgeText[10];   /* 44: ten 8-bit characters */
  uint8_t reserved3[6];     /* 54: not written; a 0 byte here ends the cartridge text */
} InkCartridgeRecord;

/* The ink information of a printer with an ink cartridge (71 bytes). */
typedef struct InkInformationRecord {
  uint8_t inkLevel;         /* offset 0: the lowest level the printer reports */
  char code[5];             /* 1: four characters and a 0 byte */
  uint8_t cartridgeType;    /* 6 */
  char modelName[32];       /* 7: 0-terminated, empty for an unknown cartridge type */
  char cartridgeText[32];   /* 39: 0-terminated */
} InkInformationRecord;

KRV_API int KRV_WINAPI BiGetInkInformation(int handle, InkInformationRecord* record);
KRV_API int KRV_WINAPI BiGetInkCartridgeStatus(int handle, InkCartridgeRecord* record);
/* The same as BiGetInkCartridgeStatus, under the name some applications call. */
KRV_API int KRV_WINAPI BiGetInkCartrigeStatus(int handle, InkCartridgeRecord* record);

/* ---- Presenter ----------------------------------------------------------------------------- */

KRV_API int KRV_WINAPI BiEjectSheet(int handle);
KRV_API int KRV_WINAPI BiRetractSheet(int handle);
/* The presenter's time-out setting; the second value is 0 or 1. */
KRV_API int KRV_WINAPI BiSetPresenterTimeOut(int handle, uint8_t timeout, uint8_t second);
KRV_API int KRV_WINAPI BiPreparePaperChange(int handle);

/* ---- Power and stamp ----------------------------------------------------------------------- */

/* Mode 0 reads the automatic power-off time into *minutes; mode 1 sets it to *minutes (at most 60). */
KRV_API int KRV_WINAPI BiAutoPowerOffTime(int handle, uint8_t mode, uint8_t* minutes);
/* Switches the printer off once it has confirmed. */
KRV_API int KRV_WINAPI BiPowerOff(int handle);
/* Operates the check stamp (-1010 when the printer's status refuses it). */
KRV_API int KRV_WINAPI BiStampImprint(int handle);

/* ---- Check reader ---------------------------------------------------------------------
 * A check read is started by BiMICRReadCheck and ends when its result has been delivered to the
 * registered notification (function, Ex function or window): the magnetic-ink text in the
 * buffer (cut to the size registered, status bit 0x40 then set), its full length in *size, the
 * read's status and detail. */
KRV_API int KRV_WINAPI BiMICRSetReadBackFunction(int handle, KrvReadBackProc function, uint8_t* size, uint8_t* buffer,
                                                 uint8_t* status, uint8_t* detail);
KRV_API int KRV_WINAPI BiMICRSetReadBackFunctionEx(int handle, KrvReadBackProcEx function, uint8_t* size, uint8_t* buffer,
                                                   uint8_t* status, uint8_t* detail);
KRV_API int KRV_WINAPI BiMICRSetReadBackWnd(int handle, KrvWindow window, uint8_t* size, uint8_t* buffer, uint8_t* status,
                                            uint8_t* detail);
KRV_API int KRV_WINAPI BiMICRSelectDataHandling(int handle, uint8_t switch0, uint8_t switch1, uint8_t switch2);
/* mode 0 or 1; waitTime 0 to 15, or 255 to leave the printer's insertion wait as it is. */
KRV_API int KRV_WINAPI BiMICRReadCheck(int handle, uint8_t mode, uint8_t waitTime);
KRV_API int KRV_WINAPI BiMICRCancelWaitCheckInsertion(int handle);
KRV_API int KRV_WINAPI BiMICRCancelWaitChaeckInsertion(int handle);
KRV_API int KRV_WINAPI BiMICRCancelReadBack(int handle);
KRV_API int KRV_WINAPI BiMICRRetransmissionCheckData(int handle, uint8_t* size, uint8_t* buffer, uint8_t* status,
                                                     uint8_t* detail, int timeout);
KRV_API int KRV_WINAPI BiMICRGetStatus(int handle, uint8_t* status);
KRV_API int KRV_WINAPI BiMICREjectCheck(int handle);
KRV_API int KRV_WINAPI BiMICRLoadCheck(int handle);
KRV_API int KRV_WINAPI BiMICRCleaning(int handle);

/* ---- Scanner settings -------------------------------------------------------------------
 * The scanner keeps its settings itself; these send them and read them back. The scan unit is
 * remembered by the handle ('0', the feeder, after open): the settings address it, and the
 * scan-area and cropping settings are refused (-100) while it is '1'. */

/* Image formats 1 to 7. */
KRV_API int KRV_WINAPI BiSCNSetImageFormat(int handle, uint8_t format);
KRV_API int KRV_WINAPI BiSCNGetImageFormat(int handle, uint8_t* format);
/* value1 1 (black and white) or 8 (gray); value2 the density; value4 '0', '1' or '2' (the
 * level; '0' is taken as '1'); value3 is not used. */
KRV_API int KRV_WINAPI BiSCNSetImageQuality(int handle, uint8_t value1, int8_t value2, uint8_t value3, uint8_t value4);
KRV_API int KRV_WINAPI BiSCNGetImageQuality(int handle, uint8_t* value1, int8_t* value2, uint8_t* value3, uint8_t* value4);
/* x1 and y1 at most 254; x2 and y2 above them, or 0 for the edge. */
KRV_API int KRV_WINAPI BiSCNSetScanArea(int handle, uint8_t x1, uint8_t y1, uint8_t x2, uint8_t y2);
KRV_API int KRV_WINAPI BiSCNGetScanArea(int handle, uint8_t* x1, uint8_t* y1, uint8_t* x2, uint8_t* y2);
/* id 1 to 255; x1 and y1 at most 254 and below x2 and y2. */
KRV_API int KRV_WINAPI BiSCNSetCroppingArea(int handle, uint8_t id, uint8_t x1, uint8_t y1, uint8_t x2, uint8_t y2);
/* The ids of the cropping areas: *size holds the buffer's capacity (1 or more) on entry and
 * their number on return (-140 when they do not fit). */
KRV_API int KRV_WINAPI BiSCNGetCroppingArea(int handle, uint16_t* size, uint8_t* buffer);
KRV_API int KRV_WINAPI BiSCNDeleteCroppingArea(int handle, uint8_t id);
/* '0' the feeder, '1' the fixed unit. */
KRV_API int KRV_WINAPI BiSCNSelectScanUnit(int handle, uint8_t unit);
/* Not supported: -100 for face 0 or 1 on an open handle. */
KRV_API int KRV_WINAPI BiSCNSelectScanFace(int handle, uint8_t face);
/* The clamp status byte; bit 3: the document path is not clear. */
KRV_API int KRV_WINAPI BiSCNGetClampStatus(int handle, uint8_t* status);
KRV_API int KRV_WINAPI BiSCNGetClumpStatus(int handle, uint8_t* status);

/* ---- Scanning ------------------------------------------------------------------------------
 * A scan is started by BiSCNReadImage and ends when its image has been delivered to the
 * registered notification (function, Ex function or window): the image data in the buffer
 * (cut to the size registered, status bit 0x40 then set; nothing copied when the status has
 * bit 0x20 or 0x80, a failed scan), its full length in *size, and the value, status and detail
 * the scanner sent with it. While a scan is pending (also while its notification's target
 * runs) the other scanner and check-reader exports answer -330. A printer that stops
 * responding, or a reset, ends a pending scan with an empty result (status 0x30, detail 0x48). */

KRV_API int KRV_WINAPI BiSCNSetReadBackFunction(int handle, KrvReadBackProc function, uint32_t* size, uint8_t* buffer,
                                                uint8_t* value, uint8_t* status, uint8_t* detail);
KRV_API int KRV_WINAPI BiSCNSetReadBackFunctionEx(int handle, KrvReadBackProcEx function, uint32_t* size, uint8_t* buffer,
                                                  uint8_t* value, uint8_t* status, uint8_t* detail);
KRV_API int KRV_WINAPI BiSCNSetReadBackWnd(int handle, KrvWindow window, uint32_t* size, uint8_t* buffer, uint8_t* value,
                                           uint8_t* status, uint8_t* detail);
/* Ejects the document; once that worked the notification is cancelled. */
KRV_API int KRV_WINAPI BiSCNCancelReadBack(int handle);
/* Scans image `id`: mode 1, 2 or 32 on unit '0', 16 on unit '1'; waitSeconds (at most 60, 0
 * for 30) for the document path to clear (-300 when it does not); storeOption '0' keeps a copy
 * of the delivered image for BiSCNRetransmissionImage, '1' does not; extraData (extraLength
 * bytes) goes with the request. */
KRV_API int KRV_WINAPI BiSCNReadImage(int handle, uint16_t id, uint8_t mode, uint8_t waitSeconds, uint8_t extraLength,
                                      uint8_t* extraData, uint8_t storeOption);
/* Reads image `id` again into the variables given here (the registered target is not called):
 * from the library's copy, or from the printer within timeout milliseconds (-70 when it does
 * not come). *size holds the buffer's capacity on entry and the image's length on return;
 * status bit 0x40 says the image was cut to the buffer. */
KRV_API int KRV_WINAPI BiSCNRetransmissionImage(int handle, uint16_t id, uint32_t* size, uint8_t* buffer, uint8_t* value,
                                                uint8_t* status, uint8_t* detail, int timeout);
/* id 0 deletes every image, the library's copies and the printer's; another id only an image
 * the library holds a copy of (-90 otherwise). */
KRV_API int KRV_WINAPI BiSCNDeleteImage(int handle, uint16_t id);
/* The ids of the images the printer holds: *count holds the capacity of ids (1 or more) on
 * entry and their number on return (-140 when they do not fit). */
KRV_API int KRV_WINAPI BiSCNGetImageList(int handle, uint16_t* count, uint16_t* ids);
KRV_API int KRV_WINAPI BiSCNGetImageRemainingCapacity(int handle, uint32_t* capacity);
KRV_API int KRV_WINAPI BiSCNPreScan(int handle, uint8_t* value1, int8_t* value2);
KRV_API int KRV_WINAPI BiSCNClampPaper(int handle);
KRV_API int KRV_WINAPI BiSCNClumpPaper(int handle);
/* Not supported: always -100; the arguments are not read. */
KRV_API int KRV_WINAPI BiSCNMICRFunction(int handle, int function, void* data);
KRV_API int KRV_WINAPI BiSCNMICRCancelFunction(int handle, uint16_t number);

/* ---- Extended scanner ---------------------------------------------------------------------
 * While the mode is on, every scanned image the scanner notification delivers is also taken
 * in: decoded, cut to the document found in it (auto size), trimmed by the cut size at the
 * left and right edge, turned 90 degrees clockwise (rotate); crops of it can then be stored
 * as files or memory blocks and copied back. Lengths are in tenths of a millimetre. Every
 * export but BiXSCNEnable answers -100 while the mode is off, and -330 while a scan is being
 * delivered (also from inside the scanner notification's target: call them after it returned).
 *
 * Stored-image files are named <handle>XSCN<id>_<name1>_<name2> with the extension of the
 * scan's image type (.tif, .bmp, .jpg or .bin), in a folder only the user may enter: krvstm\
 * in the user's temporary folder on Windows, $TMPDIR/krvstm-<uid>/ (mode 0700) on Linux; they
 * stay when the printer is closed. A name that is not a clean file name, or that would make
 * the file name longer than 255 characters, is refused (-90), never cut. */

/* Turns the mode on (it stays on while the library is loaded) and chooses where stored images
 * go: 0 memory, 1 files. Only while no printer is open (-160). */
KRV_API int KRV_WINAPI BiXSCNEnable(uint8_t storage);
/* 0 off, 1 on (the default after open: on). */
KRV_API int KRV_WINAPI BiXSCNSetAutoSize(int handle, uint8_t value);
KRV_API int KRV_WINAPI BiXSCNGetAutoSize(int handle, uint8_t* value);
/* 0 to 1500, cut from each side (default 0). */
KRV_API int KRV_WINAPI BiXSCNSetCutSize(int handle, uint16_t cut);
KRV_API int KRV_WINAPI BiXSCNGetCutSize(int handle, uint16_t* cut);
/* 0 off, 1 on (default on). */
KRV_API int KRV_WINAPI BiXSCNSetRotate(int handle, uint8_t value);
KRV_API int KRV_WINAPI BiXSCNGetRotate(int handle, uint8_t* value);
/* Each 100 to 3000 (default 1520 x 680); measured from each image while auto size is on. */
KRV_API int KRV_WINAPI BiXSCNSetDocumentSize(int handle, uint16_t width, uint16_t height);
KRV_API int KRV_WINAPI BiXSCNGetDocumentSize(int handle, uint16_t* width, uint16_t* height);
/* Always 255. */
KRV_API int KRV_WINAPI BiXSCNGetMaxCropAreas(int handle, uint8_t* count);
/* Area 0 deletes every area, area 1 is the whole document; 0xFFFF for x2 or y2 stands for the
 * document's width or height. */
KRV_API int KRV_WINAPI BiXSCNDefineCropArea(int handle, uint8_t areaId, uint16_t x1, uint16_t y1, uint16_t x2, uint16_t y2);
/* Stores the crop of an area of the last scanned image under an id and up to two names (null
 * or empty: none; id 0 needs a name). */
KRV_API int KRV_WINAPI BiXSCNStoreImage(int handle, int imageId, char* name1, char* name2, uint8_t areaId);
/* Copies a stored image (names compared ignoring case) into buffer; *size: its capacity, then
 * the image's size (-140 when it does not fit). A file cut short or changed since it was
 * stored gives -290. */
KRV_API int KRV_WINAPI BiXSCNRetrieveImage(int handle, uint32_t imageId, const char* name1, const char* name2, uint32_t* size,
                                           uint8_t* buffer);
/* flags 0: every stored image; else those matching the id (bit 0), name1 (bit 1) and name2
 * (bit 2). Files are deleted with their images; a file that cannot be deleted (another program
 * holds it open) gives -230 and its image stays stored, to be cleared again. */
KRV_API int KRV_WINAPI BiXSCNClearImage(int handle, uint8_t flags, int imageId, char* name1, const char* name2);
/* 255 less the images stored. */
KRV_API int KRV_WINAPI BiXSCNGetRemainingImages(int handle, uint8_t* count);

#ifdef __cplusplus
}
#endif

#endif /* KRVSTMAPI_H */
