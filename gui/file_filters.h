// The file dialog's filter list: (extension, description) pairs merged into
// labelled entries, with "All Supported Files" first in open mode.
#pragma once

#include <vector>

#include "foundation/strings.h"

namespace gui {

struct CFileFilter {
    common::CWideString label;    // "Disk images (*.img,*.ima)"
    common::CWideString patterns; // "*.img;*.ima"
};

// mode 0 open, 1 save. Texts 10000 ("All Files") and 10001 ("All Supported
// Files") come from the language tables.
std::vector<CFileFilter> BuildFileFilters(int mode, const std::vector<common::CWideString>& extensions,
                                          const std::vector<common::CWideString>& descriptions);

// The extensions of a pattern list ("*.img;*.IMA" gives img and IMA); "*.*"
// gives "*".
std::vector<common::CWideString> PatternExtensions(const common::CWideString& patterns);

// Case-insensitive match of a file name against one extension ("*" matches all).
bool MatchesExtension(const common::CWideString& name, const common::CWideString& extension);

// The file name part of a path: after the last "/" or "\".
common::CWideString FileNamePart(const common::CWideString& path);

// A folder path with a separator at its end ("/" added unless it ends in
// "/" or "\"); empty stays empty.
common::CWideString WithTrailingSeparator(const common::CWideString& path);

}  // namespace gui
