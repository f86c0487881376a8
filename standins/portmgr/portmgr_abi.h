/* The port manager's binary interface: the eight entry points the library resolves from
 * KRTPrtMgr.dll, their types and the statuses they return. Plain C so that it can be included
 * on either side of the library border. Wide text on this interface is UTF-16 (char16_t). */
#ifndef KRV_STANDIN_PORTMGR_ABI_H
#define KRV_STANDIN_PORTMGR_ABI_H

#include <stdint.h>
#ifndef __cplusplus
#include <uchar.h>
#endif

#ifdef __cplusplus
extern "C" {
#endif


typedef void (*PortManagerEventProc)(void* context, uint32_t eventCode, const void* data, uint64_t size);

typedef uint32_t (*PortManagerOpenFn)(const char16_t* address, uint64_t* handle, uint32_t flag);
typedef uint32_t (*PortManagerCloseFn)(uint64_t handle);
typedef uint32_t (*PortManagerLockFn)(uint64_t handle, uint32_t timeoutMs);
typedef uint32_t (*PortManagerUnlockFn)(uint64_t handle);
typedef uint32_t (*PortManagerSendReceiveFn)(uint64_t handle, const uint8_t* data, uint64_t length, uint64_t* written,
                                             uint32_t replyKind, uint32_t timeoutMs, uint8_t* reply,
                                             uint64_t replyCapacity, uint64_t* replyLength);
typedef uint32_t (*PortManagerIoctlFn)(uint64_t handle, uint32_t code, const void* in, uint64_t inLength, void* out,
                                       uint64_t outCapacity, uint64_t* outLength);
typedef uint32_t (*PortManagerRegisterFn)(uint64_t handle, uint32_t eventCode, PortManagerEventProc proc, void* context);

/* Statuses. */
#define PM_OK 0u
#define PM_E_FAILED 0x80000001u          /* generic failure */
#define PM_E_HANDLE 0x80000002u          /* unknown or closed handle */
#define PM_E_ARGUMENT 0x80000003u        /* bad argument */
#define PM_E_ALREADY 0x80000004u         /* exclusive mode already on */
#define PM_E_NOT_FOUND 0x80000005u       /* unknown address, key, code or registration */
#define PM_E_RESOURCE 0x80000006u        /* resource shortage */
#define PM_E_BUFFER 0x80000007u          /* output or reply buffer too small */
#define PM_E_NOT_AVAILABLE 0x80000008u   /* value not available */
#define PM_E_TIMEOUT 0x80010002u         /* time-out, or the lock is held elsewhere */
#define PM_E_DIRECT_WRITE 0x80060003u    /* short write in direct-I/O mode */

/* Reply kind flag: deliver the reply's raw bytes. */
#define PM_REPLY_RAW 0x100u

#ifdef __cplusplus
}
#endif

#endif
