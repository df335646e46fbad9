// The fixed lines the launcher reads on stdout, and the probes it runs the executable for.
#pragma once
#include <cstdio>

extern const char* const build_identity;       // 64 lowercase hex digits, fixed per build
extern const char* const execution_identity;   // 64 lowercase hex digits, fixed per build

// True when an argument from argv[1] on equals name exactly.
bool has_argument(int argc, char** argv, const char* name);

// "PS1_VELMORA_BUILD:<identity>".
void print_build_line(FILE* out);
// Every port-ini pair as key=value in key order, then "effective_fill=" with the value
// PS1_VELMORA_FILL_SCREEN has after the export.
void print_settings_probe(FILE* out);
// The mod plug-in audit over the roots after --audit-mod-plugins (up to the first argument
// beginning with "--"). Prints the counts, errors, undeclared ids and the verdict; returns 0 on
// PASS, 1 on FAIL.
int run_plugin_audit(int argc, char** argv, FILE* out);
