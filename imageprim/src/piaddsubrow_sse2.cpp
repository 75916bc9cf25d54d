// Add and subtract row kernels on 128-bit vectors.
#include "piaddsubrow.h"
#include "piaddsubrow_vec.h"

namespace imageprim {
namespace sse2 {
namespace {
struct Tag {};
template <int N>
using Lanes = addsub::VecLanes<N, Tag>;
using Driver = addsub::WideDriver<Lanes, 16>;
}  // namespace

IMAGEPRIM_DEFINE_ADDSUB_KERNELS(Driver)

}  // namespace sse2
}  // namespace imageprim
