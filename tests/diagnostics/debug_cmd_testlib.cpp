/*
 * Calls the handler between reply_begin and reply_end and copies the reply text out before
 * releasing it.
 */
#include "debug_cmd_testlib.h"

#include "diagnostics/server/debug_reply.h"

std::string run_command(DebugCommandHandler handler, const std::string& request) {
    reply_begin();
    handler(7, request.c_str());
    reply_end();
    std::string text(reply_data(), reply_length());
    reply_release();   // the next test finds no reply
    return text;
}
