// Layout helpers the application and the plug-ins share for their views and windows.
#pragma once

class QAbstractItemView;
class QWidget;

namespace Qzen {

// Widens the view's columns to their contents whenever rows or values arrive, each up to
// capCharacters average characters, until the user resizes a column himself. Columns never shrink;
// a stretching last section and sections that size themselves are left alone. Call after setModel.
void fitColumnsToContents(QAbstractItemView* view, int capCharacters = 60);

// Grows a top-level window to its size hint, within the screen's available area (content that
// arrived after it was shown). A dialog whose size came from the user settings keeps that size (at
// least its layout's minimum).
void growToContents(QWidget* window);

} // namespace Qzen
