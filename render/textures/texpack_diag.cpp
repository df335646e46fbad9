// hd_diag: one consistent picture of the texture-replacement session, read on the emulation
// thread after the render thread is parked.
#include "render/textures/texpack_session.h"

// Fills one record from the session's counters, the pack's statistics and, when there is a
// tracker, its replacement count. Without a session the record keeps its defaults and empty
// strings. The text pointers refer to strings the session owns, so they must not be used after it
// is gone.
void hd_diag(HdDiagInfo* out) {
    if (out == nullptr) return;
    *out = HdDiagInfo{};
    out->root = "";
    out->diagnostic = "";
    TexturePackSession* s = g_texpack_session;
    if (s == nullptr) return;
    // Must precede the reads below, so that the counters are not copied while the renderer still
    // changes them.
    g_texpack_renderer.sync("hd_diag");
    *out = s->stats;
    // Set again because copying the stats overwrote the pointers.
    out->root = s->path.c_str();
    out->replacements = s->replacements_on;
    out->active = s->replacements_on ? 1 : s->dumps_on;
    out->dump = s->dumps_on == 1 && s->dump_failed == 0;
    out->format = s->tracker != nullptr ? 1 : 2;
    TexturePackStats st{};
    texpack_stats(s->pack, &st);
    out->dumped_textures = st.dumped_textures;
    out->pending_dump_sources = st.pending_dump_sources;
    out->decoded_images = st.decoded_images;
    out->decode_evictions = st.decode_evictions;
    out->decoded_bytes = st.decoded_bytes;
    if (s->tracker != nullptr) {
        TrackerStats ts;
        tracker_stats(s->tracker, &ts);
        out->replacement_count = ts.replacements;
    } else {
        out->replacement_count = st.replacement_count;
    }
    out->diagnostic = "";
    try {
        std::string text = st.diagnostic ? st.diagnostic : "";
        if (!s->last_error.empty()) {
            if (!text.empty()) text += "; ";
            text += s->last_error;
        }
        // A changed text is appended instead of overwriting the last one, whose pointer an earlier
        // call may have handed out; an unchanged text adds nothing.
        if (s->diagnostic_texts.empty() || s->diagnostic_texts.back() != text) s->diagnostic_texts.push_back(text);
        out->diagnostic = s->diagnostic_texts.back().c_str();
    } catch (...) {
        // No memory for the text: the record keeps an empty diagnostic.
    }
}
