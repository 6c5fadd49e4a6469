// libmpv is loaded when the first player is made, not when the program starts: libmpv and the media libraries
// it pulls in (FFmpeg's, codecs, audio outputs) are about 170 shared libraries that would otherwise be mapped
// and relocated before the first window shows, and would hold some 35 MiB for a user who never plays a video.
//
// The application calls libmpv's C API as usual; the entry points below have the same names and forward to
// the library, which they load (and check for a compatible client API) on their first call. Until it is
// loaded only mpv_create() and mpv_client_api_version() can be called meaningfully (every other entry point
// needs a handle or render context that only a loaded library can give), so when loading fails those two
// answer "no player" and "no API", and the caller reports the engine as unusable.
#include "core/Log.h"
#include "core/platform/MediaMemory.h"

#include <mpv/client.h>
#include <mpv/render.h>

#include <QLibrary>
#include <QString>

#include <mutex>

namespace {

struct Library {
    QLibrary library;
    bool usable = false;

    Library() : library(QStringLiteral("mpv"), MPV_CLIENT_API_VERSION >> 16) {
        // Before any of libmpv's threads runs: their large freed buffers go back to the system.
        hlv::keepLargeMediaBlocksUnpooled();
        if (!library.load()) {
            hlv::log::line(QStringLiteral("MediaEngine: libmpv could not be loaded: ") +
                           library.errorString());
            return;
        }
        using Version = unsigned long (*)();
        const auto version = reinterpret_cast<Version>(library.resolve("mpv_client_api_version"));
        const unsigned long linked = version ? version() : 0;
        if ((linked >> 16) != (MPV_CLIENT_API_VERSION >> 16)) {
            hlv::log::line(
                QStringLiteral("MediaEngine: libmpv client API %1.%2 does not match the built-in %3.%4")
                    .arg(linked >> 16)
                    .arg(linked & 0xffff)
                    .arg(MPV_CLIENT_API_VERSION >> 16)
                    .arg(MPV_CLIENT_API_VERSION & 0xffff));
            return;
        }
        usable = true;
        hlv::log::line(QStringLiteral("MediaEngine: libmpv client API %1.%2 loaded")
                           .arg(linked >> 16)
                           .arg(linked & 0xffff));
    }
};

Library& library() {
    static Library instance; // thread-safe first use
    return instance;
}

// The library's own entry point `name`, or null when the library is not usable.
template <typename F> F resolve(const char* name) {
    Library& lib = library();
    return lib.usable ? reinterpret_cast<F>(lib.library.resolve(name)) : nullptr;
}

} // namespace

#define HLV_MPV_FORWARD(Result, name, Params, Args)                                                          \
    extern "C" Result name Params {                                                                          \
        static const auto f = resolve<Result(*) Params>(#name);                                              \
        return f Args;                                                                                       \
    }

extern "C" unsigned long mpv_client_api_version(void) {
    static const auto f = resolve<unsigned long (*)()>("mpv_client_api_version");
    return f ? f() : 0;
}

extern "C" mpv_handle* mpv_create(void) {
    static const auto f = resolve<mpv_handle* (*)()>("mpv_create");
    return f ? f() : nullptr;
}

extern "C" const char* mpv_error_string(int error) {
    static const auto f = resolve<const char* (*)(int)>("mpv_error_string");
    return f ? f(error) : "libmpv is not available";
}

HLV_MPV_FORWARD(int, mpv_initialize, (mpv_handle * ctx), (ctx))
HLV_MPV_FORWARD(void, mpv_terminate_destroy, (mpv_handle * ctx), (ctx))
HLV_MPV_FORWARD(mpv_event*, mpv_wait_event, (mpv_handle * ctx, double timeout), (ctx, timeout))
HLV_MPV_FORWARD(void, mpv_set_wakeup_callback, (mpv_handle * ctx, void (*cb)(void*), void* d), (ctx, cb, d))
HLV_MPV_FORWARD(int, mpv_set_option_string, (mpv_handle * ctx, const char* name, const char* data),
                (ctx, name, data))
HLV_MPV_FORWARD(int, mpv_request_log_messages, (mpv_handle * ctx, const char* minLevel), (ctx, minLevel))
HLV_MPV_FORWARD(int, mpv_observe_property,
                (mpv_handle * ctx, uint64_t id, const char* name, mpv_format format), (ctx, id, name, format))
HLV_MPV_FORWARD(int, mpv_set_property_async,
                (mpv_handle * ctx, uint64_t id, const char* name, mpv_format format, void* data),
                (ctx, id, name, format, data))
HLV_MPV_FORWARD(int, mpv_get_property_async,
                (mpv_handle * ctx, uint64_t id, const char* name, mpv_format format), (ctx, id, name, format))
HLV_MPV_FORWARD(int, mpv_command_async, (mpv_handle * ctx, uint64_t id, const char** args), (ctx, id, args))
HLV_MPV_FORWARD(int, mpv_hook_add, (mpv_handle * ctx, uint64_t id, const char* name, int priority),
                (ctx, id, name, priority))
HLV_MPV_FORWARD(int, mpv_hook_continue, (mpv_handle * ctx, uint64_t id), (ctx, id))
HLV_MPV_FORWARD(int, mpv_render_context_create,
                (mpv_render_context * *res, mpv_handle* mpv, mpv_render_param* params), (res, mpv, params))
HLV_MPV_FORWARD(void, mpv_render_context_set_update_callback,
                (mpv_render_context * ctx, mpv_render_update_fn callback, void* callbackCtx),
                (ctx, callback, callbackCtx))
HLV_MPV_FORWARD(uint64_t, mpv_render_context_update, (mpv_render_context * ctx), (ctx))
HLV_MPV_FORWARD(int, mpv_render_context_render, (mpv_render_context * ctx, mpv_render_param* params),
                (ctx, params))
HLV_MPV_FORWARD(void, mpv_render_context_free, (mpv_render_context * ctx), (ctx))
