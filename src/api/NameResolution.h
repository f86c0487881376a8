// Printer-queue and port names: both forms normalised, a queue turned into its driver and
// port, a port into the driver of a printer that uses it (through the print spooler), and the
// host of a network name ("\\" host "\" rest) into a dotted IPv4 address.
#pragma once

#include "platform/platform.h"

#include <cstddef>
#include <cstdint>

namespace krv {

// Buffers are kMaxPath characters unless a capacity says otherwise; every copy into one is
// bounded and terminated. All 8-bit texts are in the ANSI code page.

// A network name keeps its host as written and has the rest upper-cased; any other name is
// upper-cased whole.
void NormalizePortName(char* out, std::size_t capacity, const char* portName);
// A network name whose host reads as four dotted numbers of up to three characters has each
// number written without leading zeros; any other name is copied unchanged.
void NormalizePrinterName(char* out, std::size_t capacity, const char* queueName);

// The driver and port of a printer queue: 0, KRV_ERR_NO_PRINTER (-30) or KRV_ERR_SPOOLER
// (-350). The out buffers are zero-filled by the caller.
std::int32_t GetPrinterDriverAndPort(const char* queueName, char* driver, std::size_t driverCapacity, char* port,
                                     std::size_t portCapacity);
// The driver of the last printer the spooler lists that uses the port: 0, -30 or -350.
std::int32_t FindPrinterDriverByPort(const char* portName, char* driver, std::size_t driverCapacity);

// 0 when out holds the host's first IPv4 address in dotted form, 1 otherwise. A leading pair of
// backslashes before the host is skipped.
std::int32_t ResolveHostToIPv4(const char* host, char* out, std::size_t capacity);

// The port-manager target of a port name: a network name whose host does not already read as
// a dotted address gets the host's address in its place; otherwise, or when the host cannot be
// resolved, the name unchanged.
void ResolveTargetName(WChar* out, std::size_t capacity, const WChar* portName);
// ResolveHostToIPv4 on wide text.
std::int32_t ResolveHostAddress(const WChar* host, WChar* out, std::size_t capacity);

} // namespace krv
