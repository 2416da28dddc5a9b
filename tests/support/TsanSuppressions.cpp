// ThreadSanitizer's built-in suppressions for the test programs: libtirpc
// decodes the padding of every XDR string and opaque into one static
// scratch buffer (xdr_opaque's "crud"), which two threads decoding at once
// both write. The bytes are thrown away, so the race is harmless; its frames
// have no symbols, hence the library-wide entry.
#if defined(__SANITIZE_THREAD__)
extern "C" const char* __tsan_default_suppressions() { return "race:libtirpc.so\n"; }
#endif
