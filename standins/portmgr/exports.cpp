// The exported functions: the eight port-manager entry points and the PmSim_ control
// interface, all with C linkage, all forwarding to the one process-wide Sim.
#include "sim.h"
#include "standin_system.h"

// Gives the port manager's callers and the tests one flat set of functions over a single simulator
// object made when the library loads. A call copies the global pointer once, returns a failure
// value when it is null, and otherwise passes its arguments on and hands back what the simulator
// answered. The little logic here turns C conventions into C++ ones: a struct pointer is tested
// before it becomes a reference, an integer switch becomes a bool, and the fault calls pack their
// arguments into a Fault. No lock is taken at this level.
#define PM_API KRV_STANDIN_EXPORT

namespace {

// Built when the library is loaded and torn down when it is unloaded, so that no dispatcher
// thread outlives the code it runs. A call that comes after the teardown fails cleanly.
pmsim::Sim* g_sim = nullptr;

struct SimLifetime {
  SimLifetime() { g_sim = new pmsim::Sim(); }
  ~SimLifetime() {
    // The pointer is cleared before the delete, so a call that arrives while the destructor runs
    // finds null and gets its failure value instead of an object half torn down.
    pmsim::Sim* sim = g_sim;
    g_sim = nullptr;
    delete sim;
  }
} g_lifetime;

} // namespace

// Declares the local `sim` that the rest of the function uses, so it stands once, at the top of a
// body; it expands to two statements and would not work as the body of an unbraced if. The global
// is read a single time, so the pointer tested is also the pointer used.
#define SIM_OR(failure)                                                                                               \
  pmsim::Sim* const sim = g_sim;                                                                                      \
  if (!sim) return failure

// The entry points test none of their arguments. A null pointer or an unknown handle travels on to
// the Sim; a return from here would keep the call out of the Sim's hands, and so out of the call
// log and the violations it holds.
PM_API uint32_t Open(const char16_t* address, uint64_t* handle, uint32_t flag) {
  SIM_OR(PM_E_FAILED);
  return sim->Open(address, handle, flag);
}

PM_API uint32_t Close(uint64_t handle) {
  SIM_OR(PM_E_FAILED);
  return sim->Close(handle);
}

PM_API uint32_t Lock(uint64_t handle, uint32_t timeoutMs) {
  SIM_OR(PM_E_FAILED);
  return sim->LockPort(handle, timeoutMs);
}

PM_API uint32_t Unlock(uint64_t handle) {
  SIM_OR(PM_E_FAILED);
  return sim->Unlock(handle);
}

PM_API uint32_t SendReceive(uint64_t handle, const uint8_t* data, uint64_t length, uint64_t* written,
                            uint32_t replyKind, uint32_t timeoutMs, uint8_t* reply, uint64_t replyCapacity,
                            uint64_t* replyLength) {
  SIM_OR(PM_E_FAILED);
  return sim->SendReceive(handle, data, length, written, replyKind, timeoutMs, reply, replyCapacity, replyLength);
}

PM_API uint32_t Ioctl(uint64_t handle, uint32_t code, const void* in, uint64_t inLength, void* out,
                      uint64_t outCapacity, uint64_t* outLength) {
  SIM_OR(PM_E_FAILED);
  return sim->Ioctl(handle, code, in, inLength, out, outCapacity, outLength);
}

PM_API uint32_t RegisterCallback(uint64_t handle, uint32_t eventCode, PortManagerEventProc proc, void* context) {
  SIM_OR(PM_E_FAILED);
  return sim->Register(handle, eventCode, proc, context);
}

PM_API uint32_t UnRegisterCallback(uint64_t handle, uint32_t eventCode, PortManagerEventProc proc, void* context) {
  SIM_OR(PM_E_FAILED);
  return sim->Unregister(handle, eventCode, proc, context);
}

// ---- Control -------------------------------------------------------------------------------

uint32_t PmSim_Reset(void) {
  SIM_OR(PM_E_FAILED);
  return sim->Reset();
}

uint32_t PmSim_AddDevice(const PmSimDeviceConfig* config) {
  SIM_OR(PM_E_FAILED);
  // The Sim takes a reference, and forming one from a null pointer is undefined behaviour, so null
  // is answered here. A missing simulator is tested first: with both, the caller gets PM_E_FAILED,
  // not PM_E_ARGUMENT.
  return config ? sim->AddDevice(*config) : PM_E_ARGUMENT;
}

uint32_t PmSim_RemoveDevice(const char16_t* address) {
  SIM_OR(PM_E_FAILED);
  return sim->RemoveDevice(address);
}

uint32_t PmSim_SetValue(const char16_t* address, const PmSimValue* value) {
  SIM_OR(PM_E_FAILED);
  return value ? sim->SetValue(address, *value) : PM_E_ARGUMENT;
}

uint32_t PmSim_RemoveValue(const char16_t* address, const char16_t* key) {
  SIM_OR(PM_E_FAILED);
  return sim->RemoveValue(address, key);
}

uint32_t PmSim_SetState(const char16_t* address, uint32_t readCode, const void* data, uint64_t size, uint32_t emit) {
  SIM_OR(PM_E_FAILED);
  // Any nonzero emit counts as on: 2 becomes true just as 1 does.
  return sim->SetState(address, readCode, data, size, emit != 0);
}

uint32_t PmSim_SetUnavailable(const char16_t* address, uint32_t readCode, uint32_t on) {
  SIM_OR(PM_E_FAILED);
  return sim->SetUnavailable(address, readCode, on != 0);
}

uint32_t PmSim_SetResetSequence(const char16_t* address, const PmSimEvent* events, uint32_t count) {
  SIM_OR(PM_E_FAILED);
  return sim->SetResetSequence(address, events, count);
}

uint32_t PmSim_SetOpenSequence(const char16_t* address, const PmSimEvent* events, uint32_t count) {
  SIM_OR(PM_E_FAILED);
  return sim->SetOpenSequence(address, events, count);
}

uint32_t PmSim_InsertCheck(const char16_t* address, const char* micrLine, uint32_t status, uint32_t detail,
                           uint32_t readMs) {
  SIM_OR(PM_E_FAILED);
  return sim->InsertCheck(address, micrLine, status, detail, readMs);
}

uint32_t PmSim_RemoveCheck(const char16_t* address) {
  SIM_OR(PM_E_FAILED);
  return sim->RemoveCheck(address);
}

uint32_t PmSim_InsertDocument(const char16_t* address, const char* checkNumber, uint32_t scanMs) {
  SIM_OR(PM_E_FAILED);
  return sim->InsertDocument(address, checkNumber, scanMs);
}

uint32_t PmSim_RemoveDocument(const char16_t* address) {
  SIM_OR(PM_E_FAILED);
  return sim->RemoveDocument(address);
}

uint32_t PmSim_SetScanFault(const char16_t* address, uint32_t fault, uint32_t value, uint32_t count) {
  SIM_OR(PM_E_FAILED);
  return sim->SetScanFault(address, fault, value, count);
}

uint32_t PmSim_SetScanner(const char16_t* address, uint32_t memory, uint32_t clampStatus) {
  SIM_OR(PM_E_FAILED);
  return sim->SetScanner(address, memory, clampStatus);
}

uint32_t PmSim_GetScannerInfo(const char16_t* address, PmSimScannerInfo* info) {
  SIM_OR(PM_E_FAILED);
  if (!info) return PM_E_ARGUMENT;
  return sim->GetScannerInfo(address, *info);
}

uint32_t PmSim_InjectEvent(const char16_t* address, const PmSimEvent* event, uint32_t wait) {
  SIM_OR(PM_E_FAILED);
  return event ? sim->InjectEvent(address, *event, wait != 0) : PM_E_ARGUMENT;
}

uint32_t PmSim_WaitIdle(const char16_t* address) {
  SIM_OR(PM_E_FAILED);
  return sim->WaitIdle(address);
}

uint32_t PmSim_AddRule(const char16_t* address, const PmSimRule* rule) {
  SIM_OR(PM_E_FAILED);
  return rule ? sim->AddRule(address, *rule) : PM_E_ARGUMENT;
}

uint32_t PmSim_ClearRules(const char16_t* address) {
  SIM_OR(PM_E_FAILED);
  return sim->ClearRules(address);
}

// The code is stored even without PMSIM_FAULT_CODE; byCode tells whether it counts. For example
// entry PMSIM_EP_IOCTL with flags 1, code 0x40050001 and count 2 gives byCode true and remaining
// 2, a fault for the next two calls with that Ioctl code.
static pmsim::Fault MakeFault(uint32_t entry, uint32_t status, bool timeout, uint32_t flags, uint32_t code,
                              uint32_t count) {
  pmsim::Fault f;
  f.entry = entry;
  f.status = status;
  f.timeout = timeout;
  f.byCode = (flags & PMSIM_FAULT_CODE) != 0;
  f.code = code;
  f.remaining = count;
  return f;
}

uint32_t PmSim_FailNext(uint32_t entry, uint32_t status, uint32_t flags, uint32_t code, uint32_t count) {
  SIM_OR(PM_E_FAILED);
  return sim->AddFault(MakeFault(entry, status, false, flags, code, count));
}

// The timeout mark sets this apart from PmSim_FailNext with PM_E_TIMEOUT: both give the same
// status, but only the marked fault makes SendReceive and Lock wait first.
uint32_t PmSim_TimeoutNext(uint32_t entry, uint32_t flags, uint32_t code, uint32_t count) {
  SIM_OR(PM_E_FAILED);
  return sim->AddFault(MakeFault(entry, PM_E_TIMEOUT, true, flags, code, count));
}

uint32_t PmSim_ClearFaults(void) {
  SIM_OR(PM_E_FAILED);
  return sim->ClearFaults();
}

uint32_t PmSim_SetForeignLock(const char16_t* address, uint32_t on) {
  SIM_OR(PM_E_FAILED);
  return sim->SetForeignLock(address, on != 0);
}

// Asks a free function and not the Sim, so it needs no null test.
uint64_t PmSim_CurrentThread(void) { return pmsim::ThreadToken(); }

// There is no status to return, so after the teardown the visitor is simply not called and the
// caller sees an empty log.
void PmSim_GetCalls(PmSimCallVisitor visitor, void* context) {
  if (pmsim::Sim* const sim = g_sim) sim->GetCalls(visitor, context);
}

void PmSim_ClearCalls(void) {
  if (pmsim::Sim* const sim = g_sim) sim->ClearCalls();
}

uint32_t PmSim_GetSent(const char16_t* address, PmSimBytesVisitor visitor, void* context) {
  SIM_OR(PM_E_FAILED);
  return sim->GetSent(address, visitor, context);
}

uint32_t PmSim_GetPortInfo(const char16_t* address, PmSimPortInfo* info) {
  SIM_OR(PM_E_FAILED);
  return info ? sim->GetPortInfo(address, *info) : PM_E_ARGUMENT;
}

void PmSim_GetViolations(PmSimViolationVisitor visitor, void* context) {
  if (pmsim::Sim* const sim = g_sim) sim->GetViolations(visitor, context);
}

void PmSim_ClearViolations(void) {
  if (pmsim::Sim* const sim = g_sim) sim->ClearViolations();
}

uint32_t PmSim_OpenHandleCount(void) {
  // Zero and not an error status: the result is a count, and PM_E_FAILED would be read as a number
  // of handles.
  SIM_OR(0);
  return sim->OpenHandleCount();
}

uint32_t PmSim_RegistrationCount(void) {
  SIM_OR(0);
  return sim->RegistrationCount();
}
