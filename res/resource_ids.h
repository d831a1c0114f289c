#pragma once

// The identifiers of the program's strings, controls and commands.

inline constexpr int IDS_ABOUTBOX = 101;
inline constexpr int IDP_SOCKETS_INIT_FAILED = 103;

inline constexpr int IDC_STATIC = -1;
inline constexpr int IDC_LISTEN_PORT = 1000;
inline constexpr int IDC_TARGET_PORT = 1001;
inline constexpr int IDC_TARGET_HOST = 1002;
inline constexpr int IDC_CLIENT_INTERFACE = 1003;
inline constexpr int IDC_START_FORWARDING = 1004;
inline constexpr int IDC_STOP = 1005;
inline constexpr int IDC_CONNECTIONS = 1006;
inline constexpr int IDC_LINK = 1007;
inline constexpr int IDC_BANNER = 1008;
inline constexpr int IDC_DOWNLOAD_NOW = 1009;
inline constexpr int IDC_FORWARDING_INTERFACE = 1010;
inline constexpr int IDC_ALLOWED_CLIENTS = 1011;
inline constexpr int IDC_STATUS = 1012;
inline constexpr int IDC_TRAFFIC_GRAPH = 1013;

inline constexpr unsigned ID_MANAGECONNECTIONS_RECONNECT = 32771;
inline constexpr unsigned ID_MANAGECONNECTIONS_DISCONNECT = 32772;
inline constexpr unsigned ID_MANAGECONNECTIONS_CLOSECONNECTION = 32773;

inline constexpr unsigned IDM_ABOUTBOX = 0x0010;

// The window menu's items after About, offered where the desktop has a tray.
inline constexpr unsigned IDM_KEEP_RUNNING = 0x0020;
inline constexpr unsigned IDM_QUIT = 0x0030;

// The tray icon's commands: its menu's first item, and a click on it.
inline constexpr unsigned ID_TRAY_SHOW_HIDE = 32774;
inline constexpr unsigned ID_TRAY_SHOW = 32775;
// Ends the program, from the tray icon's menu.
inline constexpr unsigned ID_APP_EXIT = 0xE141;
// The Forwarding Options dialog's entry in the window menu.
inline constexpr int IDS_OPTIONSBOX = 110;
inline constexpr unsigned IDM_OPTIONSBOX = 0x0040;
// Save as Forward in the window menu.
inline constexpr unsigned IDM_SAVE_FORWARD = 0x0050;
