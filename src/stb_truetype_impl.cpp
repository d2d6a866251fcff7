// stb_truetype's implementation, from the system's header, compiled into the
// sanitizer and fuzz builds so that every read it makes is instrumented too; the
// release build links the system's libstb instead. Its assertions stay live in
// every build type, as they are in the system's library.
#undef NDEBUG
#define STB_TRUETYPE_IMPLEMENTATION
#include <stb_truetype.h>
