// The GL entry points the renderer resolves by name when its context is created: 46 it cannot
// run without and 13 whose callers test them for null (timer queries, fences, buffer mapping,
// program deletion). Other GL calls go through libepoxy.
#pragma once
#include <epoxy/gl.h>

// X(name, required): in load order, required ones first.
#define GL_ENTRY_POINTS(X)                                                                    \
    X(CreateShader, 1) X(ShaderSource, 1) X(CompileShader, 1) X(GetShaderiv, 1)                 \
    X(GetShaderInfoLog, 1) X(DeleteShader, 1) X(CreateProgram, 1) X(AttachShader, 1)            \
    X(LinkProgram, 1) X(GetProgramiv, 1) X(GetProgramInfoLog, 1) X(UseProgram, 1)               \
    X(GetUniformLocation, 1) X(Uniform1i, 1) X(Uniform1f, 1) X(Uniform2i, 1) X(Uniform4i, 1)    \
    X(Uniform2f, 1) X(Uniform4f, 1) X(Uniform3f, 1) X(Uniform4fv, 1) X(BlendColor, 1)           \
    X(BlendFuncSeparate, 1) X(BlendEquationSeparate, 1) X(GenVertexArrays, 1)                   \
    X(BindVertexArray, 1) X(ActiveTexture, 1) X(GenBuffers, 1) X(DeleteBuffers, 1)              \
    X(DeleteVertexArrays, 1) X(BindBuffer, 1) X(BufferData, 1) X(VertexAttribPointer, 1)        \
    X(EnableVertexAttribArray, 1) X(BindFragDataLocationIndexed, 1) X(GenFramebuffers, 1)       \
    X(BindFramebuffer, 1) X(DeleteFramebuffers, 1) X(FramebufferTexture2D, 1)                   \
    X(CheckFramebufferStatus, 1) X(BlitFramebuffer, 1) X(GenRenderbuffers, 1)                   \
    X(DeleteRenderbuffers, 1) X(BindRenderbuffer, 1) X(RenderbufferStorage, 1)                  \
    X(FramebufferRenderbuffer, 1)                                                               \
    X(GenQueries, 0) X(DeleteQueries, 0) X(BeginQuery, 0) X(EndQuery, 0)                        \
    X(GetQueryObjectui64v, 0) X(GetQueryObjectiv, 0) X(QueryCounter, 0) X(DeleteProgram, 0)     \
    X(MapBuffer, 0) X(UnmapBuffer, 0) X(FenceSync, 0) X(WaitSync, 0) X(DeleteSync, 0)

// Entry types come from libepoxy's PFNGL...PROC names; fields drop the "gl" prefix.
struct GlEntryPoints {
    PFNGLCREATESHADERPROC CreateShader;
    PFNGLSHADERSOURCEPROC ShaderSource;
    PFNGLCOMPILESHADERPROC CompileShader;
    PFNGLGETSHADERIVPROC GetShaderiv;
    PFNGLGETSHADERINFOLOGPROC GetShaderInfoLog;
    PFNGLDELETESHADERPROC DeleteShader;
    PFNGLCREATEPROGRAMPROC CreateProgram;
    PFNGLATTACHSHADERPROC AttachShader;
    PFNGLLINKPROGRAMPROC LinkProgram;
    PFNGLGETPROGRAMIVPROC GetProgramiv;
    // gl_compile_program reads this log only after a failed link, before the program is deleted.
    PFNGLGETPROGRAMINFOLOGPROC GetProgramInfoLog;
    PFNGLUSEPROGRAMPROC UseProgram;
    PFNGLGETUNIFORMLOCATIONPROC GetUniformLocation;
    PFNGLUNIFORM1IPROC Uniform1i;
    PFNGLUNIFORM1FPROC Uniform1f;
    PFNGLUNIFORM2IPROC Uniform2i;
    PFNGLUNIFORM4IPROC Uniform4i;
    PFNGLUNIFORM2FPROC Uniform2f;
    PFNGLUNIFORM4FPROC Uniform4f;
    PFNGLUNIFORM3FPROC Uniform3f;
    PFNGLUNIFORM4FVPROC Uniform4fv;
    PFNGLBLENDCOLORPROC BlendColor;
    PFNGLBLENDFUNCSEPARATEPROC BlendFuncSeparate;
    PFNGLBLENDEQUATIONSEPARATEPROC BlendEquationSeparate;
    PFNGLGENVERTEXARRAYSPROC GenVertexArrays;
    PFNGLBINDVERTEXARRAYPROC BindVertexArray;
    PFNGLACTIVETEXTUREPROC ActiveTexture;
    PFNGLGENBUFFERSPROC GenBuffers;
    PFNGLDELETEBUFFERSPROC DeleteBuffers;
    PFNGLDELETEVERTEXARRAYSPROC DeleteVertexArrays;
    PFNGLBINDBUFFERPROC BindBuffer;
    PFNGLBUFFERDATAPROC BufferData;
    PFNGLVERTEXATTRIBPOINTERPROC VertexAttribPointer;
    PFNGLENABLEVERTEXATTRIBARRAYPROC EnableVertexAttribArray;
    // Takes effect at the next link, so gl_compile_program calls it between attaching the shaders
    // and LinkProgram.
    PFNGLBINDFRAGDATALOCATIONINDEXEDPROC BindFragDataLocationIndexed;
    PFNGLGENFRAMEBUFFERSPROC GenFramebuffers;
    // gl_install_bind_framebuffer_hook swaps this field for its own function. Calls through gl_fn
    // then reach the hook, while a direct libepoxy call to glBindFramebuffer goes past it. Loading
    // the entry points again overwrites the hook, which then has to be installed again.
    PFNGLBINDFRAMEBUFFERPROC BindFramebuffer;
    PFNGLDELETEFRAMEBUFFERSPROC DeleteFramebuffers;
    PFNGLFRAMEBUFFERTEXTURE2DPROC FramebufferTexture2D;
    PFNGLCHECKFRAMEBUFFERSTATUSPROC CheckFramebufferStatus;
    PFNGLBLITFRAMEBUFFERPROC BlitFramebuffer;
    PFNGLGENRENDERBUFFERSPROC GenRenderbuffers;
    PFNGLDELETERENDERBUFFERSPROC DeleteRenderbuffers;
    PFNGLBINDRENDERBUFFERPROC BindRenderbuffer;
    PFNGLRENDERBUFFERSTORAGEPROC RenderbufferStorage;
    PFNGLFRAMEBUFFERRENDERBUFFERPROC FramebufferRenderbuffer;
    // From here to the end a field may be null even after gl_load_entry_points returned true, so
    // test it before calling.
    PFNGLGENQUERIESPROC GenQueries;
    PFNGLDELETEQUERIESPROC DeleteQueries;
    PFNGLBEGINQUERYPROC BeginQuery;
    PFNGLENDQUERYPROC EndQuery;
    PFNGLGETQUERYOBJECTUI64VPROC GetQueryObjectui64v;
    PFNGLGETQUERYOBJECTIVPROC GetQueryObjectiv;
    PFNGLQUERYCOUNTERPROC QueryCounter;
    // delete_program in gl_resources.cpp tests this for null; without the entry a program that
    // failed to link simply stays allocated in the context.
    PFNGLDELETEPROGRAMPROC DeleteProgram;
    PFNGLMAPBUFFERPROC MapBuffer;
    PFNGLUNMAPBUFFERPROC UnmapBuffer;
    PFNGLFENCESYNCPROC FenceSync;
    PFNGLWAITSYNCPROC WaitSync;
    PFNGLDELETESYNCPROC DeleteSync;
};

// One table for the whole renderer, zero-initialised: until gl_load_entry_points has run, each
// field is null and calling through it would crash.
extern GlEntryPoints gl_fn;

// Must equal the number of X(...) lines in GL_ENTRY_POINTS and of fields in GlEntryPoints; static
// asserts in gl_entry.cpp stop the build otherwise. A new entry therefore means a change to the
// list, the struct and this number.
constexpr int GL_ENTRY_COUNT = 59;
// The list puts required entries first, so indices 0 to 45 are required and 46 to 58 optional. The
// loader itself goes by the flag of each entry, and no assert ties this number to those flags, so
// update it by hand.
constexpr int GL_ENTRY_REQUIRED = 46;

// Resolves one GL name; SDL's loader unless a test wraps it to hide entry points.
using GlProcResolver = void* (*)(const char* name);
// Read at each lookup, so a replacement has to be set before gl_load_entry_points runs.
extern GlProcResolver gl_proc_resolver;

// Fills gl_fn in load order; true when every required entry point resolved.
bool gl_load_entry_points();
// The index follows GL_ENTRY_POINTS, so 0 gives the first name and 58 the last, "glDeleteSync".
const char* gl_entry_name(int index);   // "glCreateShader" ..., null past the end
