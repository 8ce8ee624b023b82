// The Print Label Menu's items: catalogued diskettes' labels by date and by
// tray, the backup labels and the alignment pattern.  Each item is one print
// job; the catalogue is open only while the diskette labels print.
#pragma once

enum LabelItem : int {
    LABELS_BY_DATE = 0,
    LABELS_BY_TRAY,
    LABELS_BACKUP,
    LABELS_ALIGNMENT,
    LABELS_RETURN,
};

void labels_action(int item);
