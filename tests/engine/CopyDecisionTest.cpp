// The rules by which a file is decided before its copy decides it (the
// prefilters of the walk's searches and of the look-ahead) held against the
// copy's own decision, for every selection value.
#include <optional>
#include <vector>

#include <gtest/gtest.h>

#include "engine/CopyDecision.h"

namespace vu::test {
namespace {

TEST(CopyDecision, WhatIsDecidedAheadAgreesWithTheDecisionForEverySelectionValue) {
    // A file passed over ahead of its decision is never handed to the copy:
    // a rule that compares with the target but is decided without it would
    // leave out files it selects, and nothing would show it.
    TSearchRec found;
    found.Name = "f.txt";
    found.Time = 1000;
    found.FullSize = 100;
    const std::vector<std::optional<FileStatus>> targets = {
        std::nullopt,
        FileStatus{0, 50, 500},      // older and smaller
        FileStatus{0, 100, 1000},    // the same time and size
        FileStatus{0, 200, 2000},    // newer and larger
        FileStatus{faDirectory, 0, 0},  // a directory of the name: no target file
    };
    const int32_t attributes[] = {0, faReadOnly, faArchive, faArchive | faReadOnly, faArchive | faHidden,
                                  faArchive | 2048};
    for (int value = 0; value < 256; ++value) {
        const auto Selection = static_cast<uint8_t>(value);
        SCOPED_TRACE(value);
        if (selectionNeedsAttributes(Selection)) {
            EXPECT_FALSE(selectionLooksAtTarget(Selection));
        }
        for (const int32_t attr : attributes) {
            found.Attr = attr;
            const bool withoutTarget = isSelected(Selection, found, std::nullopt);
            for (const auto& entry : targets) {
                const bool selected = isSelectedOver(Selection, found, entry);
                if (selected) {
                    EXPECT_TRUE(mayBeSelected(Selection, found));
                }
                // Only the rules that look at the target may depend on it;
                // the others are decided where the search reads the
                // attributes, with no target at hand.
                if (!selectionLooksAtTarget(Selection)) {
                    EXPECT_EQ(selected, withoutTarget);
                }
            }
            // A directory under the file's name counts as no target at all.
            EXPECT_EQ(isSelectedOver(Selection, found, targets.back()), withoutTarget);
        }
    }
}

}  // namespace
}  // namespace vu::test
