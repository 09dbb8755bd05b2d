/* Identifiers shared by the resource script and the program. */
#ifndef DULMEX_RES_RESOURCE_IDS_H
#define DULMEX_RES_RESOURCE_IDS_H

#define IDI_APP         101     /* application icon */
#define IDR_MAINMENU    102     /* main menu: the one "About" command */
#define IDD_PANEL       103     /* calculator panel */
#define IDD_ABOUT       104     /* About box */

#define IDC_INPUT       1000    /* input field */
#define IDC_OUTPUT      1001    /* result field */
#define IDC_CALCULATE   1002    /* Calculate button */
#define IDC_CLEAR       1003    /* Clear button */
#define IDC_BRAND       1004    /* brand label in the About box */

#define IDM_ABOUT       0xFFFF  /* About command on the menu bar */

#endif
