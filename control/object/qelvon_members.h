// The viewer control's dispatch and event tables, as data: the members hosts
// call by name or DISPID and the events the control fires.
#pragma once

#include <cstdint>

#include "platform/com/com_dispatch.h"

// DISPIDs of the members the control object answers itself.
enum QelvonDispid : std::int32_t {
    DISPID_PictureNum = 1,
    DISPID_CgmPath = 2,
    DISPID_PictureRotation = 10,
    DISPID_HAlign = 27,
    DISPID_VAlign = 28,
    DISPID_Mapping = 29,
    DISPID_ZoomPanMode = 30,
    DISPID_ConfigToolbar = 32,
    DISPID_ConfigMenu = 33,
    DISPID_ConfigMarkups = 34,
    DISPID_VersionInfo = 38,
    DISPID_PictureName = 39,
    DISPID_FileName = 48,
    DISPID_NumberPictures = 52,
    DISPID_ReadyState = -525,
    DISPID_Refresh = -550,
    DISPID_About = -552,
};

// Events, by DISPID.
enum QelvonEventId : std::int32_t {
    EVENT_OnMouseOverObject = 1,
    EVENT_OnClickObject = 2,
    EVENT_OnUserZoom = 3,
    EVENT_OnUserPage = 4,
    EVENT_OnUserPan = 5,
    EVENT_OnUserScroll = 6,
    EVENT_OnBeginDraw = 7,
    EVENT_OnEndDraw = 8,
    EVENT_OnLButtonDown = 9,
    EVENT_OnLButtonUp = 10,
    EVENT_OnMouseMove = 11,
    EVENT_OnKeyUp = 12,
    EVENT_OnPreScroll = 13,
    EVENT_ReadyStateChange = -609,
};

// The 56 members (with "AboutBox" as a second name of -552) followed by the
// 14 events.
const com_member_table& qelvon_member_table();

constexpr std::size_t kQelvonMemberCount = 56;
constexpr std::size_t kQelvonEventCount = 14;
