#pragma once
// Resource, command and control identifiers: the numbers the menus, toolbars, panel controls and
// tests name them by, which stay as they are; and the status-bar prompt and tooltip of each.
#include <string_view>

// Resources.
constexpr int IDD_ABOUTBOX = 100;
constexpr int IDC_ZOOM_CURSOR = 104;
constexpr int IDR_MAINFRAME = 128;  // menu, accelerators, file toolbar, icon, title
constexpr int IDR_BUILD_TOOLBAR = 136;
constexpr int IDD_NEW_TILE = 143;
constexpr int IDD_PROPERTY = 144;

// File and edit commands.
constexpr int ID_FILE_NEW = 57600;
constexpr int ID_FILE_OPEN = 57601;
constexpr int ID_FILE_SAVE_AS = 57603;
constexpr int ID_APP_EXIT = 57665;
constexpr int ID_APP_ABOUT = 57664;
constexpr int ID_EDIT_UNDO = 57643;
constexpr int ID_EDIT_CUT = 57635;
constexpr int ID_EDIT_COPY = 57634;
constexpr int ID_EDIT_PASTE = 57637;
constexpr int ID_EDIT_REDO = 57644;
constexpr int ID_HELP = 57670;
constexpr int ID_FILE_MRU_FIRST = 57616;  // the recent files, newest first
constexpr int ID_FILE_MRU_LAST = 57631;
constexpr int ID_FILE_EXPORT_PICTURE = 32830;
constexpr int ID_TILE_PROPERTIES = 32831;
constexpr int ID_FILE_OPEN_CENSUS = 32850;
constexpr int ID_NEXT_PANE = 57680;
constexpr int ID_PREV_PANE = 57681;

// View commands.
constexpr int ID_VIEW_TOOLBAR = 59392;
constexpr int ID_VIEW_STATUS_BAR = 59393;
constexpr int ID_VIEW_OPTIONS = 32810;
constexpr int ID_GRAPHICS_OPTIONS = 1032;
constexpr int ID_ROTATIONS_BAR = 1033;
constexpr int ID_EDIT_BAR = 1034;

// Build toolbar commands.
constexpr int ID_BUILD = 32782;
constexpr int ID_STOP_BUILDING = 32779;
constexpr int ID_ZOOM_IN_MODE = 32793;
constexpr int ID_ZOOM_OUT = 32809;
constexpr int ID_CENTER_VIEW = 32802;
constexpr int ID_ORIGIN_VIEW = 32803;
constexpr int ID_BOUNDARY_MODE = 32804;
constexpr int ID_PREVIOUS_SET = 32815;
constexpr int ID_NEXT_SET = 32816;
constexpr int ID_ZOOM_IN = 32832;
constexpr int ID_VIEW_FIT = 32833;
constexpr int ID_VIEW_DIGIT_MARKERS = 32834;

// Tile menu: the tile at position i has the command ID_TILE_FIRST + i.
constexpr int ID_TILE_FIRST = 36000;
constexpr int ID_TILE_LAST = 37000;

// Control bars and panes.
constexpr int AFX_IDW_PANE_FIRST = 59648;
constexpr int AFX_IDW_TOOLBAR = 59392;
constexpr int AFX_IDW_STATUS_BAR = 59393;
constexpr int IDW_BUILD_TOOLBAR = 122;
constexpr int ID_SEPARATOR = 0;
constexpr int ID_INDICATOR_CAPS = 59137;
constexpr int ID_INDICATOR_NUM = 59138;
constexpr int ID_INDICATOR_SCRL = 59139;

// Strings.
constexpr int IDS_TITLE = 128;
constexpr int AFX_IDS_APP_TITLE = 57344;
constexpr int AFX_IDS_IDLEMESSAGE = 57345;

// The string table entry of id: for commands the status-bar prompt, then "\n" and the tooltip.
// Empty when the table has no such entry.
constexpr std::string_view LoadResourceString(int id) {
  switch (id) {
    case IDS_TITLE:
    case AFX_IDS_APP_TITLE:
      return "Quiltor";
    case AFX_IDS_IDLEMESSAGE:
      return "Ready";
    case ID_GRAPHICS_OPTIONS:
      return "Graphics Options\nGraphics Options";
    case ID_ROTATIONS_BAR:
      return "Rotations Bar\nRotations Bar";
    case ID_EDIT_BAR:
      return "Edit Bar\nEdit Bar";
    case ID_STOP_BUILDING:
      return "Stop Building\nStop Building";
    case ID_BUILD:
      return "Build\nBuild";
    case ID_ZOOM_IN_MODE:
      return "Zoom in Mode\nZoom in Mode";
    case 32794:
      return "Copy the IFS on the Clipboard\nCopy IFS";
    case 32796:
      return "Open an existing document\nOpen";
    case 32797:
      return "Save the active document\nSave";
    case 32800:
      return "View Options";
    case ID_CENTER_VIEW:
      return "Center View\nCenter View";
    case ID_ORIGIN_VIEW:
      return "Origin View\nOrigin View";
    case ID_BOUNDARY_MODE:
      return "Boundary Mode\nBoundary Mode";
    case ID_ZOOM_OUT:
      return "Zoom Out\nZoom Out";
    case ID_VIEW_OPTIONS:
      return "Options\nOptions";
    case ID_PREVIOUS_SET:
      return "Previous set in Menu\nPrevious set in Menu";
    case ID_NEXT_SET:
      return "Next set in Menu\nNext set in Menu";
    case ID_FILE_NEW:
      return "Create a new document\nNew";
    case ID_EDIT_COPY:
      return "Copy the IFS into the Clipboard\nCopy";
    case ID_EDIT_PASTE:
      return "Insert Clipboard contents\nPaste";
    case ID_APP_EXIT:
      return "Quit the application; prompts to save documents\nExit";
    // The framework's standard prompts.
    case ID_FILE_OPEN:
      return "Open an existing document\nOpen";
    case ID_FILE_SAVE_AS:
      return "Save the active document with a new name\nSave As";
    case ID_APP_ABOUT:
      return "Display program information, version number and copyright\nAbout";
    case ID_EDIT_UNDO:
      return "Undo the last action\nUndo";
    case ID_EDIT_REDO:
      return "Redo the previously undone action\nRedo";
    case ID_HELP:
      return "Show the user guide\nQuiltor Help";
    case ID_FILE_EXPORT_PICTURE:
      return "Write the picture as a PNG image\nExport Picture";
    case ID_TILE_PROPERTIES:
      return "Show the exact facts of the current tile\nProperties";
    case ID_FILE_OPEN_CENSUS:
      return "Browse the tiles of a census database\nOpen Census";
    case ID_ZOOM_IN:
      return "Halve the view's width, about the pointer when it is over the view\nZoom In";
    case ID_VIEW_FIT:
      return "Show the whole tile, as large as the window allows\nFit";
    case ID_VIEW_DIGIT_MARKERS:
      return "Show or hide the digit markers\nDigit Markers";
    case ID_EDIT_CUT:
      return "Cut the selection and put it on the Clipboard\nCut";
    case ID_NEXT_PANE:
      return "Switch to the next window pane\nNext Pane";
    case ID_PREV_PANE:
      return "Switch back to the previous window pane\nPrevious Pane";
    case ID_VIEW_TOOLBAR:
      return "Show or hide the toolbar\nToggle ToolBar";
    case ID_VIEW_STATUS_BAR:
      return "Show or hide the status bar\nToggle StatusBar";
    case ID_INDICATOR_CAPS:
      return "CAP";
    case ID_INDICATOR_NUM:
      return "NUM";
    case ID_INDICATOR_SCRL:
      return "SCRL";
    default:
      return {};
  }
}

// The status-bar prompt of a command: the string before "\n".
constexpr std::string_view CommandPrompt(int id) {
  std::string_view s = LoadResourceString(id);
  return s.substr(0, s.find('\n'));
}

// The tooltip of a command: the string after "\n"; empty when there is none.
constexpr std::string_view CommandTooltip(int id) {
  std::string_view s = LoadResourceString(id);
  size_t at = s.find('\n');
  return at == std::string_view::npos ? std::string_view() : s.substr(at + 1);
}
