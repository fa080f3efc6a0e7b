#pragma once
// The mark-up itself: which drives of the main table are low on space, listed
// under their servers in a second table. Plain logic; window thread only
// (it works on Qt models).

namespace tarnwick::inventory {
class InventoryModel;
}

namespace tarnwick::markup {

enum class ThresholdMode { Percent = 0, Megabytes = 1 };

// The conditions as the dialog holds them when "Mark up" is clicked.
struct MarkupConditions {
    ThresholdMode mode = ThresholdMode::Percent;
    float threshold = 15;  // single precision, as the drive values it is compared with
    // Ticked = drives of that file system are ignored.
    bool ignoreCDFS = true;
    bool ignoreNTFS = false;
    bool ignoreFAT16 = false;
    bool ignoreFAT32 = false;
};

// Replaces the rows of target with every server row of source that has at
// least one marked drive (as "SVR", with its address), each followed by its
// marked drives. A
// drive is marked when its file system is one of "FAT16", "CDFS", "FAT32",
// "NTFS" not ignored and its free value (percentage or megabytes, by mode) is
// strictly below the threshold. Rows of other kinds are skipped. Returns the
// number of drives marked. source is only read.
int MarkupWalk(const MarkupConditions& conditions, const inventory::InventoryModel& source,
               inventory::InventoryModel& target);

}  // namespace tarnwick::markup
