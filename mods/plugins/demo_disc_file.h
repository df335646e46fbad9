// The demo title's disc file plug-in ("demo.disc-file"): appends the package's sectors after
// the mounted disc's lead-out as one more data track while plug-ins are being activated. The
// package's directory patch points one file of the disc at them, so the game reads the
// package's file in place of its own; the LBA the patch names is a package option, and the
// plug-in says so when the appended track does not begin there.
#pragma once

void demo_disc_file_activate();   // "demo.disc-file"
