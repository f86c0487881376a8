// A test library that another one imports from: the loader must find it where that other one
// lies, as a port manager's own libraries lie beside it.
extern "C" __declspec(dllexport) int BesideValue() { return 42; }
