// NOT YET BUILT: temporal interpolation is absent; both records are zero.
#include "render/interpolation_diag.h"

void interpolation_diag(InterpolationDiag* out) { *out = InterpolationDiag{}; }
void interpolation_source_diag(InterpolationSourceDiag* out) { *out = InterpolationSourceDiag{}; }
