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

#ifdef __cplusplus
}
#endif

#endif /* KRVSTMAPI_H */
