// A test library that imports from the library beside it: it loads only when the loader looks
// for its imports in its own folder.
extern "C" __declspec(dllimport) int BesideValue();
extern "C" __declspec(dllexport) int ImportedValue() { return BesideValue() + 1; }
