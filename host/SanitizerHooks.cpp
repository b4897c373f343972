// fontconfig 2.14 loses a few bytes once while it reads its configuration (the PDF export is the
// first to ask it for a font), which the leak checker of a sanitizer build would turn into a
// failed exit. Without a sanitizer nothing calls this hook.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }
