// The player's choices for one package. Not built yet: the selection state file is not read,
// so the catalog's selection map stays empty ("nothing selected").
#pragma once

namespace TanveliskV4 {

struct ModSelection {};

}  // namespace TanveliskV4
