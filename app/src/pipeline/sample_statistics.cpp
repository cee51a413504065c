#include "app/pipeline/sample_statistics.hpp"

namespace app {

std::string sample_statistics(const std::vector<anchor_ptr>& anchors, tag_buffers& tags) {
    std::string macs;
    std::string counts;
    long long rest = 0;
    for (std::size_t i = 0; i < anchors.size(); ++i) {
        int& count = tags.of(*anchors[i]).sample_count;
        if (i < statistics_anchors) {
            if (i > 0) {
                macs += '\t';
                counts += '\t';
            }
            macs += anchors[i]->mac;
            counts += std::to_string(count);
        } else {
            rest += count;
        }
        count = 0;
    }
    if (anchors.size() > statistics_anchors) {
        macs += "\tand " + std::to_string(anchors.size() - statistics_anchors) + " more";
        counts += '\t' + std::to_string(rest);
    }
    return macs + "\n" + counts + "\n";
}

}  // namespace app
