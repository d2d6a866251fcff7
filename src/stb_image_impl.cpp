// stb_image's implementation, from the system's header, compiled into the sanitizer
// and fuzz builds beside the rasteriser's so that the PNG decoding of colour glyphs is
// instrumented too; the release build links the system's libstb instead.
#define STB_IMAGE_IMPLEMENTATION
#include <stb/stb_image.h>
