// Replacement candidates: the pack's replacement entries that cover a sampled rectangle, from
// the uploads a draw reads and from whole texture pages, with where each one lies.
#pragma once
#include <cstddef>
#include <cstdint>

#include "render/textures/sampled_region.h"
#include "render/textures/texture_pack.h"

constexpr size_t kCandidatesMax = 64;
constexpr size_t kPageQueryCacheMax = 256;

// 1 usable candidates in out, 0 none, 2 a candidate's entry is ambiguous, -1 bad arguments,
// budget exceeded or too many candidates. *count receives the number written (0 unless 1).
int texpack_page_candidates(TexturePack* pack, const SampledRegion* region, int semi_transparent,
                            ReplacementCandidate* out, uint64_t capacity, uint64_t* count);
// The single candidate whose clip covers the whole sampled rectangle: 1 one, 2 several, 0 none.
int texpack_covering_candidate(TexturePack* pack, const SampledRegion* region, ReplacementCandidate* out);
int texpack_covering_candidate_st(TexturePack* pack, const SampledRegion* region, int semi_transparent,
                                  ReplacementCandidate* out);
