#pragma once
// Resource and control ids of the status window (shared by the dialog template and the code).
#define IDD_TOLVANE_DIALOG 102
#define IDC_STATUS_GRID 1000
