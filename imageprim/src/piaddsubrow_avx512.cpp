// Add and subtract row kernels on 512-bit vectors.
#include "piaddsubrow.h"
#include "piaddsubrow_vec.h"

namespace imageprim {
namespace avx512 {
namespace {
struct Tag {};
template <int N>
using Lanes = addsub::VecLanes<N, Tag>;
using Driver = addsub::WideDriver<Lanes, 64>;
}  // namespace

IMAGEPRIM_DEFINE_ADDSUB_KERNELS(Driver)

}  // namespace avx512
}  // namespace imageprim
