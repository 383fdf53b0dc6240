// Keys the reference window writes into the project file.
#pragma once

namespace QzenReferencesKey {
constexpr const char* OnOffChecked = "Act_OnOff_Checked";
constexpr const char* ShowHierarchicalChecked = "Act_ShowHierarchical_Checked";
constexpr const char* ShowNonHierarchicalChecked = "Act_ShowNonHierarchical_Checked";
constexpr const char* BrowseDirectionState = "Cmb_BrowseDirection_State";
} // namespace QzenReferencesKey
