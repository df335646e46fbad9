// The one definition of Debian's stb_image decoder in the program. Only PNG and JPEG are
// compiled in: replacement textures, bezel artwork and the window icon use nothing else, and a
// file with a PNG or JPEG signature can then never be taken for another format.
#define STB_IMAGE_IMPLEMENTATION
#define STBI_ONLY_PNG
#define STBI_ONLY_JPEG
#define STBI_NO_STDIO
#include <stb/stb_image.h>
