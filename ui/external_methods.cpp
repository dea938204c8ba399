#include "ui/external_methods.h"

namespace ui {

// Kinds, one letter per page argument in page order: T text, N number,
// B byte, F flag, I id (decimal text read as int64).
const std::array<ExternalMethod, kExternalMethodCount> kExternalMethods = {{
    {"fnNotifyLoginSuccess", 1000, "FFTTT"},  // remember, use_glspek, user_id, encrypted_password, reply
    {"fnDelUser", 1001, "T"},  // user_id
    {"fnIsValidUser", 1002, "T"},  // user_id
    {"fnRightClickPopupMenu", 1003, "NI"},  // from_search, id
    {"fnPrepareInfoShow", 1005, "TNNNNINN"},  // sr_json, top, left, right, bottom, id, b_slide, is_contact
    {"fnUpdateUserProfile", 1006, "T"},  // profile_json
    {"fnIsContact", 1007, "I"},  // contact_id
    {"fnAddContactsSucceed", 1009, "TN"},  // reply_json, group_id
    {"fnPrepareToChat", 1010, "I"},  // contact_id
    {"fnPrepareToChatCrowd", 1011, "I"},  // crowd_id
    {"fnCrowdCreated", 1012, "TTNNTNTI"},  // response, name, category, subclass, readme, sysicon_index, temp_iconfile, iconfile_crc32
    {"fnHideInfoDlg", 1013, ""},
    {"fnSelfPortraitRightClickPopupMenu", 1014, ""},
    {"fnOnlineStatusPopupMenu", 1015, ""},
    {"fnUpdateStatusInfoLocal", 1016, "T"},  // status_info
    {"fnInitBaseInfoCancel", 1017, ""},
    {"fnGetCurTime", 1018, ""},
    {"fnLockPwdVerify", 1019, "T"},  // password
    {"fnGetSessionKey", 1020, ""},
    {"fnAppendSearchResultPreparing", 1021, "NT"},  // search_type, reply_json
    {"fnAddContactApply", 1022, "ITNTNNNNTTTTNNNNTTTT"},  // user_id, words, palvo_is_online, palvo_session_key, palvo_port_rs, palvo_port_ms, palvo_port_hs, palvo_port, palvo_ip_rs, palvo_ip_ms, palvo_ip_hs, palvo_ip, palvo_rs_port, palvo_ms_port, palvo_hs_port, palvo_ps_port, palvo_rs_ip, palvo_ms_ip, palvo_hs_ip, palvo_ps_ip
    {"fnGroupMembersChanged", 1023, "TN"},  // members_json, group_id
    {"fnLocateContactsInputed", 1024, "T"},  // text
    {"fnTranslateCity", 1025, "NN"},  // area, city
    {"fnTranslateCrowdCategory", 1026, "N"},  // category
    {"fnTranslateCrowdSubclass", 1027, "NN"},  // category, subclass
    {"fnCrowdAttended", 1028, "T"},  // crowd_json
    {"fnCrowdDataFetched", 1029, "TI"},  // data_json, crowd_id
    {"fnCrowdMemberSelected", 1030, "II"},  // member_id, crowd_id
    {"fnCrowdCfgUpdated", 1031, "INTTTIN"},  // crowd_id, attend_type, question, answer, notice, notice_ts, b_noticechanged
    {"fnLocalboxPopupMenu", 1032, "NI"},  // selected, contact_id
    {"fnGetCitySelectOptionsHTMLbyAreaID", 1033, "NN"},  // area, profile_form
    {"fnAddContactGetGroupsHTML", 1034, ""},
    {"fnRemoteTextCopy", 1035, "T"},  // text
    {"fnOpenImgReceiveFolder", 1036, "T"},  // path
    {"fnAVCameraChange", 1037, "TN"},  // camera, for_snapshot
    {"fnAVMicrophoneChange", 1038, "TT"},  // device, device_name
    {"fnAVSpeakerChange", 1039, "T"},  // device
    {"fnAVExit", 1040, ""},
    {"fnGlobalCfmOK", 1041, "NI"},  // type, para
    {"fnMsgNotifierFired", 1042, "IBI"},  // contact_id, msg_type, start_time
    {"fnCalcMsgNotifierLeftSeconds", 1043, "I"},  // start_time
    {"fnCreateGroupSubmit", 1044, "T"},  // name
    {"fnRenameGroupSubmit", 1045, "TN"},  // name, group_id
    {"fnConfigGroupSubmit", 1046, "NNN"},  // hideto, screento, group_id
    {"fnGroupMembersConfigCanceled", 1047, ""},
    {"fnCrowdTranslateSubclassHTML", 1048, "N"},  // category
    {"fnCreatePortraitBrowseImg", 1049, ""},
    {"fnPrepareInfoShowCrowdSR", 1050, "NNNNITNNTNN"},  // top, left, right, bottom, id, name, category, subclass, readme, members_cnt, b_slide
    {"fnIsCrowd", 1051, "I"},  // crowd_id
    {"fnBaseInfoSetted", 1052, "TNTNNNNNNN"},  // portrait_file, portrait_setted, nickname, gender, born_year, born_month, born_day, area, city, init_mode
    {"fnSnapShot", 1053, ""},
    {"fnOptionsChanged", 1054, "NTTNNTNTNNNNNNN"},  // addcontact_type, addcontact_question, addcontact_answer, idle_minutes, idle_switchstatus, autoreply_msg, openscope, quickreply_msg, b_msgsound, b_classicchatui, b_classicchattime, b_alwaystopmost, b_minlock, b_autohidenav, b_videofullsize
    {"fnNavUrlClick", 1055, "T"},  // url
    {"fnSetLoginOnlineStatus", 1056, "N"},  // status
    {"fnTextPastePopup", 1057, "F"},  // has_paste_type
    {"fnFontBold", 1058, "N"},  // bold
    {"fnFontSizeLarger", 1059, ""},
    {"fnFontSizeSmaller", 1060, ""},
    {"fnFontColor", 1061, "N"},  // color
    {"fnFontColorPeer", 1062, "N"},  // color
    {"fnGetNextCustSkin", 1063, ""},
    {"fnGetNextCustSkinSys", 1064, ""},
    {"fnResetSkin", 1065, ""},
    {"fnResetSkinSys", 1066, ""},
    {"fnLogJSErr", 1067, "TT"},  // message, location
    {"fnIPs", 1068, "TTTT"},  // ps_json, hs_json, ms_json, rs_json
    {"fnWrittingNotify", 1069, "I"},  // contact_id
    {"fnHistoryShowPage", 1070, "NI"},  // page, contact_id
    {"fnGetCurrentYear", 1071, ""},
    {"fnMergeItemClick", 1072, "I"},  // contact_id
    {"fnAttendCrowdApply", 1073, "ITTTIT"},  // crowd_id, crowd_name, crowd_portrait, crowd_fs_domain, admin_id, words
    {"fnAttendCrowdSendMsg", 1074, "TTTTTI"},  // admin_comm_json, words, crowd_fs_domain, crowd_portrait, crowd_name, crowd_id
    {"fnNotifyApplierCrowdAttended", 1075, "TI"},  // member_json, crowd_id
    {"fnMsgNotifierDenyReq", 1076, "IBT"},  // contact_id, msg_type, value
    {"fnClearUserRememberedPwd", 1077, "T"},  // user_id
    {"fnGetCurTimeUT", 1078, ""},
    {"fnExternalImgPopup", 1079, ""},
    {"fnUpdateToNewRelease", 1080, ""},
    {"fnCancelUpdateToNewRelease", 1081, ""},
    {"fnOpenAVSetupDlg", 1082, ""},
    {"fnIsClassicChatTimeFormat", 1083, ""},
    {"fnUpdateAccount", 1084, "IN"},  // ts_payedmember_valid, coin_cnt
    {"fnStarApplyOK", 1085, "NIT"},  // coin_cnt, ts_star_valid, stars
    {"fnGetPortraitFile", 1086, "I"},  // id
    {"fnNotifierRemoved", 1087, ""},
    {"fnIsSelf", 1088, "I"},  // contact_id
    {"fnVisitContactHomepage", 1089, "I"},  // contact_id
    {"fnSpaceAddContact", 1090, "T"},  // profile_json
    {"fnSendGifstOK", 1091, "TNTIN"},  // receiver_json, gifts_cnt, gifts, contact_id, coin_cnt
    {"fnGetContactNickname", 1092, "I"},  // contact_id
    {"fnGiftsView", 1093, "NIT"},  // gift_idx, contact_id, gifts_json
    {"fnIsClassicChatUI", 1094, ""},
    {"fnGetUserProfile", 1095, "I"},  // contact_id
    {"fnGetContactMemo", 1097, "I"},  // contact_id
    {"fnGetAllContactsJSON", 1098, ""},
    {"fnGetGroupsJSON", 1099, ""},
    {"fnConferenceInviteAttender", 1100, "I"},  // contact_id
    {"fnConferenceCreatorDelAttender", 1101, "I"},  // contact_id
    {"fnGetGroupMembersJSON", 1102, "N"},  // group_id
    {"fnConferenceSendWords", 1103, "T"},  // words
    {"fnUserRoutersFetched", 1104, "T"},  // routers_json
    {"fnIsReachAttendedCrowdsMaxCnt", 1105, ""},
    {"fnUpdateContactMemo", 1106, "TI"},  // memo, contact_id
    {"fnSearchConditionReset", 1107, "N"},  // kind
    {"fnIsCrowdAdmin", 1108, "II"},  // crowd_id, user_id
    {"fnCrowdBroadcastInnerNickname", 1109, "TI"},  // nickname, crowd_id
    {"fnGetCoinCnt", 1110, ""},
    {"fnGetMemberLevel", 1111, ""},
    {"fnSetupBaseinfo", 1112, ""},
    {"fnAlbumFullScreenView", 1113, "T"},  // album_json
    {"fnMarkCrowdDismissed", 1114, "I"},  // crowd_id
    {"fnIsContactInBlacklist", 1115, "I"},  // contact_id
    {"fnGetContactStatusInfo", 1116, "I"},  // contact_id
    {"fnGetRecents", 1117, ""},
    {"fnRemoteTextCopyPopup", 1118, ""},
    {"fnCalcMedalsAndMemberLevel", 1119, "II"},  // online_seconds, ts_payedmember_valid
    {"fnEmptyClipboard", 1120, ""},
    {"fnIsSelfStarValid", 1121, ""},
    {"fnLoginStart", 1122, "T"},  // user_id
    {"fnDebugLog", 1123, "T"},  // text
    {"fnGetAddressData", 1124, ""},
    {"fnGetPrivacyOpenScope", 1125, "I"},  // contact_id
    {"fnRelogin", 1126, ""},
    {"fnMobMsgsGottenFromServer", 1127, "T"},  // response
    {"fnGetSelfNickname", 1128, ""},
    {"fnContactsCommDataFetched", 1129, "T"},  // response
    {"fnDelTempImgFile", 1130, "T"},  // path
    {"fnSendGifts", 1131, "I"},  // contact_id
    {"fnIsIPsQueryOK", 1132, ""},
    {"fnStartMsgEngine", 1133, ""},
    {"fnStopMsgEngine", 1134, ""},
    {"fnKeepWebSession", 1135, "TI"},  // prefix, number
    {"fnAppExitReported", 1136, ""},
}};

}  // namespace ui
