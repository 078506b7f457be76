// The context menu of the scan tree, built from command bits. Its entries call the tree view's
// slots and signals; the saving, deleting and closing commands run queued, after the menu has
// closed.
#pragma once

#include <QMenu>

class IGlobalObjects;
class SelectScansTreeView;

class SelectScansPopupMenu : public QMenu {
    Q_OBJECT

public:
    enum Command : unsigned {
        SaveAs = 0x01,
        Delete = 0x02,
        Adjust = 0x04,
        SaveProjectAs = 0x08,
        Filter = 0x10,
        Close = 0x20,
        SplitProject = 0x40,
        Rename = 0x80,
        SelectAll = 0x100,
    };

    SelectScansPopupMenu(unsigned commands, IGlobalObjects* globals, SelectScansTreeView* receiver);

private:
    IGlobalObjects* globals_ = nullptr;
};
