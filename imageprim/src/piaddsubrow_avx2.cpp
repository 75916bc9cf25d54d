// Add and subtract row kernels on 256-bit vectors.
#include "piaddsubrow.h"
#include "piaddsubrow_vec.h"

namespace imageprim {
namespace avx2 {
namespace {
struct Tag {};
template <int N>
using Lanes = addsub::VecLanes<N, Tag>;
using Driver = addsub::WideDriver<Lanes, 32>;
}  // namespace

IMAGEPRIM_DEFINE_ADDSUB_KERNELS(Driver)

}  // namespace avx2
}  // namespace imageprim
