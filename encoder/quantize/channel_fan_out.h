// Coding the two channels of a granule side by side. Once their bit targets
// are set (CBR and ABR) or their searches have their own contexts (the new
// VBR search), the channels of a granule read and write nothing of each
// other's: each its own GranuleInfo, scalefactor sharing flags (scfsi) and
// gain search start values. The loops hand such work to
// for_each_coded_channel; with a fan-out installed (by the frame pipeline,
// which runs the second channel on a thread of the handle's own) the
// channels run at the same time, else one after the other. Whatever the
// channels share (the reservoir account, error reports) the loops settle
// after both, in channel order.
#pragma once

#include <type_traits>

namespace vorn {

struct ChannelFanOut {
    using Job = void (*)(void* context, int channel);
    // Runs job(context, 0) and job(context, 1), possibly at the same time;
    // returns once both are done.
    void (*run_both)(void* owner, Job job, void* context) = nullptr;
    void* owner = nullptr;
};

// fn(ch) for every coded channel (1 or 2).
template <typename Fn>
void for_each_coded_channel(const ChannelFanOut& fan_out, int coded_channels, Fn&& fn) {
    using Callable = std::remove_reference_t<Fn>;
    if (coded_channels == 2 && fan_out.run_both != nullptr) {
        fan_out.run_both(fan_out.owner, [](void* context, int ch) { (*static_cast<Callable*>(context))(ch); },
                         &fn);
        return;
    }
    for (int ch = 0; ch < coded_channels; ++ch) fn(ch);
}

}  // namespace vorn
