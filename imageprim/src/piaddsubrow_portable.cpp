// Add and subtract row kernels for any CPU: the board's 64-bit word structure
// on generic 8-byte vectors, which the compiler lowers to whatever the CPU
// has.
#include "piaddsubrow.h"
#include "piaddsubrow_vec.h"

namespace imageprim {
namespace portable {
namespace {
struct Tag {};
using Driver = addsub::WordDriver<addsub::VecLanes<8, Tag>>;
}  // namespace

IMAGEPRIM_DEFINE_ADDSUB_KERNELS(Driver)

}  // namespace portable
}  // namespace imageprim
