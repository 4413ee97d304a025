/*
 * Finds out what draws GL by making a one-pixel off-screen EGL context, asking it for its
 * renderer's name and taking it all down again. probe_gl_renderer does this on the display that
 * ProbeDisplay picks, and turns a failed step into an error. is_software_renderer judges such a
 * name by its text alone, without touching EGL.
 */
#include "shell/gtk/gl_renderer.hpp"

#include <epoxy/egl.h>
#include <epoxy/gl.h>

#include <algorithm>
#include <array>
#include <cctype>

namespace tarvelin::shell::gtk {

namespace {

    bool has_client_extension(std::string_view name)
    {
        // Asked without a display, EGL lists what the library itself can do; it gives null where
        // it knows no such list.
        const char* list = eglQueryString(EGL_NO_DISPLAY, EGL_EXTENSIONS);
        if (!list)
            return false;
        std::string_view all(list);
        // A hit counts only as a whole word: in "EGL_AB EGL_A", a search for "EGL_A" refuses the
        // hit at 0, as a B follows it, and takes the one at 7.
        for (size_t at = all.find(name); at != std::string_view::npos; at = all.find(name, at + 1)) {
            size_t end = at + name.size();
            if ((at == 0 || all[at - 1] == ' ') && (end == all.size() || all[end] == ' '))
                return true;
        }
        return false;
    }

    // The display WebKit paints with when it composites: the GPU's render node where there is
    // one, Mesa's software renderer where not. It is the probe's own, so ending it touches no
    // display of the toolkit's or WebKit's; without Mesa's surfaceless platform, the default
    // display is asked instead and left as it is.
    struct ProbeDisplay {
        EGLDisplay egl = EGL_NO_DISPLAY;
        bool own = false;

        ProbeDisplay()
        {
            // The second extension brings the call below and the first the platform it names, so
            // both must be there.
            if (has_client_extension("EGL_MESA_platform_surfaceless")
                && has_client_extension("EGL_EXT_platform_base")) {
                egl = eglGetPlatformDisplayEXT(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
                own = egl != EGL_NO_DISPLAY;
            }
            if (egl == EGL_NO_DISPLAY)
                egl = eglGetDisplay(EGL_DEFAULT_DISPLAY);
        }
        ~ProbeDisplay()
        {
            if (own)
                eglTerminate(egl);
        }
        ProbeDisplay(const ProbeDisplay&) = delete;
        ProbeDisplay& operator=(const ProbeDisplay&) = delete;
    };

} // namespace

Result<std::string> probe_gl_renderer()
{
    // Declared first, so a display of its own ends after the context and the surface, on each way
    // out.
    ProbeDisplay probe;
    EGLDisplay display = probe.egl;
    if (display == EGL_NO_DISPLAY)
        return fail("no EGL display");
    if (!eglInitialize(display, nullptr, nullptr))
        return fail("EGL did not initialise");

    Result<std::string> renderer = fail("no GL context");
    const EGLint config_wanted[]
        = { EGL_SURFACE_TYPE, EGL_PBUFFER_BIT, EGL_RENDERABLE_TYPE, EGL_OPENGL_ES2_BIT, EGL_NONE };
    EGLConfig config = nullptr;
    EGLint configs = 0;
    // eglChooseConfig can succeed with no match, so the count is checked as well.
    if (eglBindAPI(EGL_OPENGL_ES_API) && eglChooseConfig(display, config_wanted, &config, 1, &configs) && configs > 0) {
        const EGLint context_wanted[] = { EGL_CONTEXT_CLIENT_VERSION, 2, EGL_NONE };
        const EGLint surface_wanted[] = { EGL_WIDTH, 1, EGL_HEIGHT, 1, EGL_NONE };
        EGLContext context = eglCreateContext(display, config, EGL_NO_CONTEXT, context_wanted);
        EGLSurface surface = eglCreatePbufferSurface(display, config, surface_wanted);
        if (context != EGL_NO_CONTEXT && surface != EGL_NO_SURFACE
            && eglMakeCurrent(display, surface, surface, context)) {
            // The string belongs to GL, so it is copied while the context is still current.
            const auto* name = reinterpret_cast<const char*>(glGetString(GL_RENDERER));
            if (name)
                renderer = std::string(name);
            else
                renderer = fail("the GL context names no renderer");
            // A context or surface that is still current would only be marked for deletion below.
            eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
        }
        if (surface != EGL_NO_SURFACE)
            eglDestroySurface(display, surface);
        if (context != EGL_NO_CONTEXT)
            eglDestroyContext(display, context);
    }
    return renderer;
}

bool is_software_renderer(std::string_view renderer)
{
    std::string lower(renderer);
    // tolower needs unsigned values; lowering the name lets "Software Rasterizer" match
    // "software".
    std::ranges::transform(lower, lower.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    constexpr std::array<std::string_view, 4> SOFTWARE = { "llvmpipe", "softpipe", "swrast", "software" };
    return std::ranges::any_of(SOFTWARE, [&](std::string_view name) { return lower.find(name) != std::string::npos; });
}

} // namespace tarvelin::shell::gtk
