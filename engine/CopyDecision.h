// Which file found by the walk is copied, and when the run asks first: the
// selection rules, the exact attribute values they go by, and the rule of the
// overwrite question. The copy's decision, the walk's look at the targets
// ahead of a search and the look-ahead's guess all decide here, so that a
// rule changed here is changed for all of them.
#pragma once

#include <cstdint>
#include <optional>

#include "platform/FileSystem.h"

namespace vu {

// The rules that compare a file with its target. For them the walk looks at
// each file's target before the search reads the attributes stored apart; the
// others need the whole attribute value of every file, and no target.
bool selectionLooksAtTarget(uint8_t Selection);

// The rules that select every file, or go by the whole attribute value of
// each: their searches read every file's attributes. The others are decided
// before that, by the file's target or, for no rule of the job, not at all.
bool selectionNeedsAttributes(uint8_t Selection);

// The target's file as the selection sees it, from what stands under the
// file's name in the target directory: a directory of that name counts as no
// file at all.
std::optional<FileStatus> targetFileOf(std::optional<FileStatus> entry);

// The job's selection rule. target is the existing target file (targetFileOf),
// or nothing when there is none.
bool isSelected(uint8_t Selection, const TSearchRec& Found, const std::optional<FileStatus>& target);

// The rule over what stands under the file's name in the target directory,
// as a look at the target ahead of the decision gives it.
inline bool isSelectedOver(uint8_t Selection, const TSearchRec& Found, std::optional<FileStatus> targetEntry) {
    return isSelected(Selection, Found, targetFileOf(std::move(targetEntry)));
}

// False for a file that the rule passes over whatever its target is; a rule
// that looks at the target may select any file.
bool mayBeSelected(uint8_t Selection, const TSearchRec& Found);

// The overwrite question comes before an existing target is replaced, unless
// the job replaces without asking or an earlier "A&lle Ja" of the run does.
inline bool asksBeforeReplacing(uint8_t ReplaceAutomatically, bool ReplaceAll, bool Exists) {
    return !ReplaceAutomatically && !ReplaceAll && Exists;
}

// Exact values: the archive attribute alone (32) or with read-only (33).
// Archive together with any further bit is neither selected by the archive
// rule nor cleared after the copy.
bool hasPlainArchiveValue(int32_t Attr);
// The attributes a copied source is given when its archive attribute is
// cleared: 33 keeps the file read-only.
int32_t attributesWithArchiveCleared(int32_t Attr);

// What the walk's search listed as a plain file needs no second look before
// it is opened.
SourceHint sourceHintOf(const TSearchRec& Found);

}  // namespace vu
