/*
 * Keeps three registers and passes their effects on through optional hooks, each called after the
 * new value is stored; any other offset is refused with false.
 */
#include "chip/matrix.hpp"

namespace kv32 {

Matrix::Matrix(Hooks hooks) : Peripheral(kSize), hooks_(std::move(hooks)) {}

bool Matrix::read(std::uint32_t offset, std::uint32_t& value)
{
    switch (offset) {
    case MRCR: value = mrcr_; return true;
    case EBI_CSA: value = csa_; return true;
    case USBPUCR: value = usbpucr_; return true;
    default: return false;
    }
}

bool Matrix::write(std::uint32_t offset, std::uint32_t value)
{
    switch (offset) {
    case MRCR: {
        bool was = remapped();
        mrcr_ = value & 3;
        // Only a change of the combined state counts: writing 1 then 3 calls the hook once, with
        // true.
        if (was != remapped() && hooks_.remap) hooks_.remap(remapped());
        return true;
    }
    case EBI_CSA:
        csa_ = value;
        // Unlike the other two hooks, this one also runs when the value is unchanged.
        if (hooks_.csa) hooks_.csa(csa_);
        return true;
    case USBPUCR: {
        bool was = pullUp();
        usbpucr_ = value;
        if (was != pullUp() && hooks_.pullUp) hooks_.pullUp(pullUp());
        return true;
    }
    default: return false;
    }
}

}  // namespace kv32
