// Main window page: login view, contact list and the functions the program calls.

// ---- constants -----------------------------------------------------------------
var TYPE_TEXT = 2, TYPE_FILETRANSFERREQUEST = 5, TYPE_VIDEOCHATREQUEST = 12, TYPE_APPLYTOADDCONTACT = 13;
var TYPE_CONTACTADDEDNOTIFY = 14, TYPE_APPLYTOATTENDCROWD = 33, TYPE_CROWDATTENDEDNOTIFY = 34;
var TYPE_AUDIOCHATREQUEST = 35, TYPE_GIFTSNOTIFY = 36, TYPE_CONFERENCEAUDIONOTIFY = 37;
var TYPE_CONFERENCEVIDEONOTIFY = 38, TYPE_MOBTEXT = 47, TYPE_ONLINENOTIFY = 255;
var SERVER_OPERATION_TIMEOUT_MILSECONDS = 120000;
var VALUE_ERR_GENERAL = 'E', VALUE_ERR_EXCEED = 'X', VALUE_ERR_AUTH = 'AUTH';
var VALUE_PALVO_CHALLENGE_RESPONSE_SEP = '***';
var VALUE_NO_CHANGE = '#nochange#';
var PANEL_DIALOG_WIDTH = 271;
var NUT_GENERAL = 0, NUT_INFO = 1, NUT_SHOPPING = 2, NUT_ENT = 3, NUT_LIFE = 4, NUT_MOVIE = 5, NUT_OTHERS = 6;
var SDT_CONTACT = 0, SDT_CROWD = 1;
var CUST_SKIN_TYPE = 9;
var NO_PROMPT_ADDCONTACT_RESULT = 'NO_PROMPT_ADDCONTACT_RESULT';
var CONTACTS_PER_PAGE = 6;
var IPS_QUERY_TRIES = 3;
var ADDRESS_FIELDS = ['has_publicaddress', 'mac', 'ps_ip', 'hs_ip', 'ms_ip', 'rs_ip', 'ps_port', 'hs_port',
    'ms_port', 'rs_port', 'ip', 'ip_hs', 'ip_ms', 'ip_rs', 'port', 'port_hs', 'port_ms', 'port_rs'];
var NAV_NAMES = ['general', 'info', 'shopping', 'ent', 'life', 'movie', 'others'];
var URL_PARAMS = ['url_login', 'url_getuserprofile', 'url_addcontacts', 'url_delcontact', 'url_updateoptions',
    'url_appexit', 'url_createcrowd', 'url_crowdaddmember', 'url_sendstrangerofflinemessage', 'url_crowddelmember',
    'url_crowddismiss', 'url_crowdsetupconfirm', 'url_getcrowddata', 'url_updatebaseinfo', 'url_search',
    'url_searchcrowd', 'url_exception', 'url_updatehidetopeer', 'url_updateshowtopeer', 'url_updatescreentopeer',
    'url_updatecareonline', 'url_updatememo', 'url_getusercommdata', 'url_getcontactscommdata', 'url_queryaccount',
    'url_starapply', 'url_sendgifts', 'url_hotadmire', 'url_notifynewgifts', 'url_getuserrouters', 'url_updateaddr',
    'url_updatememberinnernickname', 'url_groupschanged', 'url_getmobmsgs', 'url_sendmobmsg'];
var READY_PARAMS = ['b_addrchanging', 'palvo_session_key'].concat(URL_PARAMS,
    ['nav_general_crc32', 'nav_info_crc32', 'nav_shopping_crc32', 'nav_ent_crc32', 'nav_life_crc32',
     'nav_movie_crc32', 'nav_others_crc32']);
var FNINIT_PARAMS = [
    'debug_flag', 'users_json', 'url_query', 'p_OFFICIAL_DOMAIN',
    'p_TEXT_NAV_TITLE_GENERAL', 'p_TEXT_NAV_TITLE_INFO', 'p_TEXT_NAV_TITLE_SHOPPING', 'p_TEXT_NAV_TITLE_ENT',
    'p_TEXT_NAV_TITLE_LIFE', 'p_TEXT_NAV_TITLE_MOVIE', 'p_TEXT_NAV_TITLE_OTHERS', 'p_TEXT_OPTIONS_QUICKREPLY_TIP',
    'p_TEXT_DENY_BE_ADDED_AS_CONTACT', 'p_TEXT_OPENSCOPE_DENY_ALL', 'p_TEXT_CROWD_DENY', 'p_TEXT_CROWD_CREATE_FAILED',
    'p_TEXT_CROWD_ATTEND_FAILED', 'p_TEXT_CROWD_FULL', 'p_TEXT_CROWD_REACH_ATTENDED_CROWDS_MAX_CNT', 'p_TEXT_CONTACT_MAX_CNT_REACHED',
    'p_TEXT_CONTACT_ADD_FAILED', 'p_TEXT_LOGIN_ERR', 'p_TEXT_NETWORK_ERR', 'p_TEXT_CONTACT_IN_BLACKLIST',
    'p_TEXT_ADD_CONTACT_LIMIT_WAIT', 'p_TEXT_NEW_RELEASE_DOWNLOAD_FAILED', 'p_TEXT_STARAPPLY_VALUE_0', 'p_TEXT_STARAPPLY_VALUE_1',
    'p_TEXT_STARAPPLY_VALUE_2', 'p_TEXT_STARAPPLY_VALUE_3', 'p_TEXT_STARAPPLY_VALUE_4', 'p_TEXT_STARAPPLY_VALUE_5',
    'p_TEXT_STARAPPLY_VALUE_6', 'p_TEXT_STARAPPLY_VALUE_7', 'p_TEXT_STARAPPLY_VALUE_8', 'p_TEXT_STARAPPLY_VALUE_9',
    'p_TEXT_STARAPPLY_VALUE_10', 'p_TEXT_STARAPPLY_VALUE_11', 'p_TEXT_STARAPPLY_VALUE_12', 'p_TEXT_STARAPPLY_VALUE_13',
    'p_TEXT_STARAPPLY_VALUE_14', 'p_TEXT_STARAPPLY_VALUE_15', 'p_TEXT_STARAPPLY_VALUE_16', 'p_TEXT_STARAPPLY_VALUE_17',
    'P_TEXT_SENDGIFTS_VALUE_0', 'p_TEXT_SENDGIFTS_VALUE_1', 'p_TEXT_SENDGIFTS_VALUE_2', 'p_TEXT_SENDGIFTS_VALUE_3',
    'p_TEXT_SENDGIFTS_VALUE_4', 'p_TEXT_SENDGIFTS_VALUE_5', 'p_TEXT_SENDGIFTS_VALUE_6', 'p_TEXT_SENDGIFTS_VALUE_7',
    'p_TEXT_SENDGIFTS_VALUE_8', 'p_TEXT_SENDGIFTS_VALUE_9', 'p_TEXT_SENDGIFTS_VALUE_10', 'p_TEXT_SENDGIFTS_VALUE_11',
    'p_TEXT_SENDGIFTS_VALUE_12', 'p_TEXT_SENDGIFTS_VALUE_13', 'p_TEXT_SENDGIFTS_VALUE_14', 'p_TEXT_SENDGIFTS_VALUE_15',
    'p_TEXT_SENDGIFTS_VALUE_17', 'p_TEXT_SENDGIFTS_VALUE_18', 'p_TEXT_SENDGIFTS_VALUE_19', 'p_TEXT_SENDGIFTS_VALUE_20',
    'p_TEXT_SENDGIFTS_VALUE_21', 'p_TEXT_SENDGIFTS_VALUE_22', 'p_TEXT_OPTIONS_VALUE_0', 'p_TEXT_OPTIONS_VALUE_1',
    'p_TEXT_OPTIONS_VALUE_2', 'p_TEXT_OPTIONS_VALUE_3', 'p_TEXT_OPTIONS_VALUE_4', 'p_TEXT_OPTIONS_VALUE_5',
    'p_TEXT_OPTIONS_VALUE_6', 'p_TEXT_OPTIONS_VALUE_7', 'p_TEXT_OPTIONS_VALUE_8', 'p_TEXT_OPTIONS_VALUE_9',
    'p_TEXT_OPTIONS_VALUE_10', 'p_TEXT_OPTIONS_VALUE_11', 'p_TEXT_OPTIONS_VALUE_12', 'p_TEXT_OPTIONS_VALUE_13',
    'p_TEXT_OPTIONS_VALUE_17', 'p_TEXT_OPTIONS_VALUE_18', 'p_TEXT_OPTIONS_VALUE_19', 'p_TEXT_OPTIONS_VALUE_20',
    'p_TEXT_OPTIONS_VALUE_21', 'p_TEXT_OPTIONS_VALUE_22', 'p_TEXT_OPTIONS_VALUE_23', 'p_TEXT_OPTIONS_VALUE_24',
    'p_TEXT_OPTIONS_VALUE_25', 'p_TEXT_OPTIONS_VALUE_26', 'p_TEXT_OPTIONS_VALUE_27', 'p_TEXT_OPTIONS_VALUE_28',
    'p_TEXT_OPTIONS_VALUE_29', 'p_TEXT_OPTIONS_VALUE_30', 'p_TEXT_CROWD_CONFIG_VALUE_0', 'p_TEXT_CROWD_CONFIG_VALUE_1',
    'p_TEXT_CROWD_CONFIG_VALUE_2', 'p_TEXT_CROWD_CONFIG_VALUE_3', 'p_TEXT_CROWD_CONFIG_VALUE_4', 'p_TEXT_CROWD_CONFIG_VALUE_5',
    'p_TEXT_CROWD_CONFIG_VALUE_6', 'p_TEXT_CROWD_CONFIG_VALUE_7', 'p_TEXT_CROWD_CONFIG_VALUE_8', 'p_TEXT_SEARCH_CROWD_VALUE_0',
    'p_TEXT_SEARCH_CROWD_VALUE_1', 'p_TEXT_SEARCH_CROWD_VALUE_2', 'p_TEXT_SEARCH_CROWD_VALUE_3', 'p_TEXT_SEARCH_CROWD_VALUE_4',
    'p_TEXT_SEARCH_CROWD_ACTION_TITLE', 'p_TEXT_CREATE_CROWD_VALUE_0', 'p_TEXT_CREATE_CROWD_VALUE_1', 'p_TEXT_CREATE_CROWD_VALUE_2',
    'p_TEXT_CREATE_CROWD_VALUE_3', 'p_TEXT_CREATE_CROWD_VALUE_4', 'p_TEXT_CREATE_CROWD_VALUE_5', 'p_TEXT_CREATE_CROWD_VALUE_6',
    'p_TEXT_CREATE_CROWD_VALUE_7', 'p_TEXT_CONFIG_GROUP_MEMBERS_VALUE_0', 'p_TEXT_CONFIG_GROUP_VALUE_0', 'p_TEXT_CONFIG_GROUP_VALUE_1',
    'p_TEXT_CONFIG_GROUP_VALUE_2', 'p_TEXT_RENAME_GROUP_VALUE_0', 'p_TEXT_RENAME_GROUP_VALUE_1', 'p_TEXT_RENAME_GROUP_VALUE_2',
    'p_TEXT_CREATE_GROUP_VALUE_0', 'p_TEXT_CREATE_GROUP_VALUE_1', 'p_TEXT_CREATE_GROUP_VALUE_2', 'p_TEXT_RECENT_CONTACTS_TITLE',
    'p_TEXT_AV_SETUP_VALUE_0', 'p_TEXT_AV_SETUP_VALUE_1', 'p_TEXT_AV_SETUP_VALUE_2', 'p_TEXT_AV_SETUP_VALUE_3',
    'p_TEXT_AV_SETUP_VALUE_4', 'p_TEXT_AV_SETUP_VALUE_5', 'p_TEXT_AV_SETUP_VALUE_6', 'p_TEXT_ADD_CONTACT_MSG_TITLE',
    'p_TEXT_ADD_CONTACT_MSG_TIP', 'p_TEXT_ATTEND_CROWD_MSG_TITLE', 'p_TEXT_ATTEND_CROWD_MSG_TIP', 'p_TEXT_ATTEND_CROWD_AQ_TITLE',
    'p_TEXT_ADD_CONTACT_AQ_TITLE', 'p_TEXT_ATTEND_CROWD_AQ_TIP', 'p_TEXT_ADD_CONTACT_AQ_TIP', 'p_TEXT_CONTACT_PROFILE_TITLE',
    'p_TEXT_ADD_CONTACT_TITLE', 'p_TEXT_ATTEND_CROWD_VALUE_0', 'p_TEXT_ATTEND_CROWD_VALUE_1', 'p_TEXT_ATTEND_CROWD_VALUE_2',
    'p_TEXT_ATTEND_CROWD_VALUE_3', 'p_TEXT_ATTEND_CROWD_VALUE_4', 'p_TEXT_ATTEND_CROWD_VALUE_5', 'p_TEXT_ATTEND_CROWD_WAIT_TIP',
    'p_TEXT_ADD_CONTACT_WAIT_TIP', 'p_TEXT_PROMPT_ADD_CONTACT_OK_TIP', 'p_TEXT_PROMPT_ATTEND_CROWD_OK_TIP', 'p_TEXT_EDIT_MEMO_TITLE',
    'p_TEXT_STARAPPLY_TITLE', 'p_TEXT_SENDGIFTS_TITLE', 'p_TEXT_GIFTSBOX_TITLE', 'p_TEXT_WAITING_TIP',
    'p_ONLINE_TEXT', 'p_OFFLINE_TEXT', 'p_OFFLINE_TEXT_TOSELF', 'p_BUSY_TEXT',
    'p_LEAVE_TEXT', 'p_TEXT_OPTIONS_VALUE_31', 'p_TEXT_OPTIONS_VALUE_32', 'p_TEXT_OPTIONS_VALUE_33',
    'p_TEXT_OPTIONS_VALUE_34', 'p_TEXT_OPTIONS_VALUE_35', 'p_TEXT_OPTIONS_VALUE_36', 'p_TEXT_OPTIONS_VALUE_37',
    'p_TEXT_OPTIONS_VALUE_38', 'p_TEXT_HIDETOPEER_TIP', 'p_TEXT_HIDETOPEER_TIP2', 'p_TEXT_SCREENMSG_TIP',
    'p_TEXT_SEARCHRESULT_TITLE', 'p_TEXT_SEARCHRESULT_PLUS_TIP', 'p_TEXT_SEARCH_CONDITION_RESET', 'p_TEXT_SEARCH_SENDGIFTS_TIP',
    'p_TEXT_PROFILE_VALUE0', 'p_TEXT_PROFILE_VALUE1', 'p_TEXT_PROFILE_VALUE2', 'p_TEXT_PROFILE_VALUE3',
    'p_TEXT_PROFILE_VALUE4', 'p_TEXT_PROFILE_VALUE5', 'p_TEXT_PROFILE_VALUE6', 'p_TEXT_PROFILE_VALUE7',
    'p_TEXT_PROFILE_VALUE8', 'p_TEXT_PROFILE_VALUE9', 'p_TEXT_PROFILE_VALUE10', 'p_TEXT_PROFILE_VALUE11',
    'p_TEXT_PROFILE_VALUE12', 'p_TEXT_PROFILE_VALUE13', 'p_TEXT_PROFILE_VALUE14', 'p_TEXT_PROFILE_VALUE15',
    'p_TEXT_PROFILE_VALUE16', 'p_TEXT_PROFILE_VALUE17', 'p_TEXT_PROFILE_VALUE18', 'p_TEXT_PROFILE_VALUE19',
    'p_TEXT_PROFILE_VALUE20', 'p_TEXT_PROFILE_VALUE21', 'p_TEXT_PROFILE_VALUE22', 'p_TEXT_PROFILE_VALUE23',
    'p_TEXT_PROFILE_VALUE24', 'p_TEXT_PROFILE_VALUE25', 'p_TEXT_PROFILE_VALUE26', 'p_TEXT_PROFILE_VALUE27',
    'p_TEXT_PROFILE_VALUE28', 'p_TEXT_PROFILE_VALUE29', 'p_TEXT_PROFILE_VALUE30', 'p_TEXT_PROFILE_VALUE31',
    'p_TEXT_PAGE_TIP', 'p_TEXT_ABOUT_VALUE0', 'p_TEXT_ABOUT_VALUE1', 'p_TEXT_ABOUT_VALUE2',
    'p_TEXT_LOCATECONTACT_TITLE', 'p_TEXT_UNLOCK_TIP', 'p_TEXT_BASEINFO_VALUE0', 'p_TEXT_BASEINFO_VALUE1',
    'p_TEXT_BASEINFO_VALUE2', 'p_TEXT_BASEINFO_VALUE3', 'p_TEXT_BASEINFO_VALUE4', 'p_TEXT_BASEINFO_VALUE5',
    'p_TEXT_BASEINFO_VALUE6', 'p_TEXT_BASEINFO_VALUE7', 'p_TEXT_BASEINFO_VALUE8', 'p_TEXT_BASEINFO_VALUE9',
    'p_TEXT_BASEINFO_VALUE10', 'p_TEXT_BASEINFO_VALUE11', 'p_TEXT_BASEINFO_VALUE12', 'p_TEXT_BASEINFO_VALUE13',
    'p_TEXT_NETWORK_TIP', 'p_TEXT_MSGNOTIFIER_VALUE0', 'p_TEXT_MSGNOTIFIER_VALUE1', 'p_TEXT_MSGNOTIFIER_VALUE2',
    'p_TEXT_MSGNOTIFIER_VALUE3', 'p_TEXT_MSGNOTIFIER_VALUE4', 'p_TEXT_MSGNOTIFIER_VALUE5', 'p_TEXT_MSGNOTIFIER_VALUE6',
    'p_TEXT_MSGNOTIFIER_VALUE7', 'p_TEXT_MSGNOTIFIER_VALUE8', 'p_TEXT_MSGNOTIFIER_VALUE9', 'p_TEXT_MSGNOTIFIER_VALUE10',
    'p_TEXT_MSGNOTIFIER_VALUE11', 'p_TEXT_CLICKLOGIN_TIP', 'p_TEXT_LOGINPROGRESS_TIP', 'p_TEXT_DELUSER_TIP',
    'p_TEXT_HTML_MAIN_VALUE0', 'p_TEXT_HTML_MAIN_VALUE1', 'p_TEXT_HTML_MAIN_VALUE2', 'p_TEXT_HTML_MAIN_VALUE3',
    'p_TEXT_HTML_MAIN_VALUE4', 'p_TEXT_HTML_MAIN_VALUE5', 'p_TEXT_HTML_MAIN_VALUE6', 'p_TEXT_HTML_MAIN_VALUE7',
    'p_TEXT_HTML_MAIN_VALUE8', 'p_TEXT_HTML_MAIN_VALUE9', 'p_TEXT_HTML_MAIN_VALUE10', 'p_TEXT_HTML_MAIN_VALUE11',
    'p_TEXT_HTML_MAIN_VALUE12', 'p_TEXT_HTML_MAIN_VALUE13', 'p_TEXT_HTML_MAIN_VALUE14', 'p_TEXT_HTML_MAIN_VALUE15',
    'p_TEXT_HTML_MAIN_VALUE16', 'p_TEXT_HTML_MAIN_VALUE17', 'p_TEXT_HTML_MAIN_VALUE18', 'p_TEXT_HTML_MAIN_VALUE19',
    'p_TEXT_HTML_MAIN_VALUE20', 'p_TEXT_HTML_MAIN_VALUE21', 'p_TEXT_HTML_MAIN_VALUE22', 'p_TEXT_HTML_MAIN_VALUE23',
    'p_TEXT_HTML_MAIN_VALUE24', 'p_TEXT_HTML_MAIN_VALUE25', 'p_TEXT_HTML_MAIN_VALUE26', 'p_TEXT_HTML_MAIN_VALUE27',
    'p_TEXT_HTML_MAIN_VALUE28', 'p_TEXT_HTML_MAIN_VALUE29', 'p_TEXT_HTML_MAIN_VALUE30'
];

// ---- page state ------------------------------------------------------------------
var g_texts = {};
var TEXT_LOGIN_ERR = '';
var TEXT_NETWORK_ERR = '';
var TEXT_LOGIN_ID_FORMAT = '账号为6到11位数字';
var g_users = [];
// state: idle, query, engine, challenge, login, done
var g_login = { state: 'idle', user_id: '', digest: '', token: '', pwd_edited: false, use_glspek: false,
                remember: false, query_tries: 0 };
var g_session = { logged_in: false, user_id: '', digest: '', prefix: '', number: 0, self_id: '' };
var g_desktop = { items: [], page: 0, title: '' };
var g_nav = [];
var g_profile_queue = [];
var g_paste_target = null;
var g_hover_timer = null;
var g_info_shown = false;
var g_hover_item = null;
var g_err_timer = null;

function T(name) { return fnGetSafeValue(g_texts[name]); }

// Ids are 64-bit: keep them as text when a program JSON is parsed.
function fnParseIdJSON(text, keys) {
    var s = fnGetSafeValue(text);
    if (s === '') return null;
    for (var i = 0; i < keys.length; i++) {
        s = s.replace(new RegExp('("' + keys[i] + '"\\s*:\\s*)(-?\\d+)', 'g'), '$1"$2"');
    }
    return fnSafeParseJSON(s);
}

function fnStatusLabel(n) {
    switch (fnGetSafeValueInt(n)) {
    case 1: return T('p_OFFLINE_TEXT_TOSELF');
    case 2: return T('p_BUSY_TEXT');
    case 3: return T('p_LEAVE_TEXT');
    default: return T('p_ONLINE_TEXT');
    }
}

// ---- web-service calls --------------------------------------------------------------
function fnIsNetworkFailureReply(reply) {
    var s = fnGetSafeValue(reply).toLowerCase();
    return s.indexOf('error_unknown') >= 0 || s.indexOf('undefined') >= 0 || s.indexOf('warning') >= 0 ||
        s.indexOf('fatal error') >= 0 || s.indexOf('<body') == 0;
}
function fnIsErrorReply(reply) {
    return reply === VALUE_ERR_GENERAL || reply === VALUE_ERR_EXCEED || reply === VALUE_ERR_AUTH;
}

// ok(reply text) on a reply that is no network failure, fail() otherwise.
function fnPost(url, data, ok, fail) {
    $.ajax({
        url: url, type: 'POST', data: data, dataType: 'text', cache: false,
        timeout: SERVER_OPERATION_TIMEOUT_MILSECONDS,
        success: function (reply) {
            reply = fnGetSafeValue(reply);
            if (fnIsNetworkFailureReply(reply)) fail(); else ok(reply);
        },
        error: function () { fail(); }
    });
}

function fnAjaxError() {
    if (g_login.state != 'idle' && g_login.state != 'done') {
        fnLoginFailed(TEXT_NETWORK_ERR);
        return;
    }
    fnPromptGlobalErr(TEXT_NETWORK_ERR, '0');
}

// The program keeps the signing state so a page reloaded under the running
// session signs on from where this one stopped (its own channel, not window.external).
function fnKeepWebSession() {
    document.dispatchEvent(new CustomEvent('palvonote', {
        detail: { name: 'websession', text: JSON.stringify([g_session.prefix, String(g_session.number)]) }
    }));
}

// Called on a page reloaded under a running session, before anything else.
function fnRestoreWebSession(prefix, number) {
    try {
        g_login.state = 'done';
        g_session.prefix = fnGetSafeValue(prefix);
        g_session.number = fnGetSafeValueInt(number);
    } catch (e) { fnLogErr(e, 'fnRestoreWebSession'); }
}

function fnNextWebKey() {
    g_session.number += 1;
    fnKeepWebSession();
    return xxtea_encryptbase64(g_session.prefix + g_session.digest + g_session.number, g_session.digest);
}

// A call after login. action: the mark ('' = several may run); ok(deciphered or plain reply);
// err(reply) on an error reply. A network failure clears the mark and shows the network prompt.
function fnServiceCall(action, url_param, fields, ok, err) {
    if (!g_session.logged_in) return false;
    if (action && fnIsActionInProgressing(action)) return false;
    var url = $('body').attr(url_param);
    if (!url) return false;
    if (action) fnMarkActionInProgressing(action);
    var data = { user_id: g_session.user_id, key: fnNextWebKey() };
    for (var k in fields) if (fields.hasOwnProperty(k)) data[k] = fields[k];
    fnPost(url, data, function (reply) {
        if (action) fnClearActionInProgressing(action);
        try {
            if (fnIsErrorReply(reply) || reply === '') {
                window.external.fnDebugLog(url_param + ' answered "' + reply + '"');
                if (err) err(reply);
                return;
            }
            if (ok) ok(reply);
        } catch (e) { fnLogErr(e, url_param); }
    }, function () {
        if (action) fnClearActionInProgressing(action);
        window.external.fnDebugLog(url_param + ' not reached');
        if (err) err(null);
        fnAjaxError();
    });
    return true;
}

function fnDecipher(reply) { return xxtea_decryptbase64(reply, g_session.digest); }

function fnAddressData() {
    var a = fnSafeParseJSON(window.external.fnGetAddressData());
    return a && typeof a == 'object' ? a : {};
}

// ---- start -----------------------------------------------------------------------
function fnInit() {
    try {
        fnCheckArguments(279, arguments.length, 'fnInit');
        for (var i = 0; i < FNINIT_PARAMS.length; i++) g_texts[FNINIT_PARAMS[i]] = fnGetSafeValue(arguments[i]);
        TEXT_LOGIN_ERR = T('p_TEXT_LOGIN_ERR');
        TEXT_NETWORK_ERR = T('p_TEXT_NETWORK_ERR');
        fnApplyTexts();
        fnSetOnlineStatus(T('p_ONLINE_TEXT'), '0');
        fnInitUsers(T('users_json'));
        fnShowLoginView();
    } catch (e) { fnLogErr(e, 'fnInit'); }
}

// Elements name their text by parameter: data-text, data-title, data-placeholder.
function fnApplyTexts() {
    $('[data-text]').each(function () { $(this).text(T($(this).attr('data-text'))); });
    $('[data-title]').each(function () { $(this).attr('title', T($(this).attr('data-title'))); });
    $('[data-placeholder]').each(function () { $(this).attr('placeholder', T($(this).attr('data-placeholder'))); });
}

function fnGetWebBrowserVersion() { return navigator.appVersion; }

// The body class picks the view; show() would make the flex column a block.
function fnShowLoginView() {
    $('#login_view, #desktop_view').css('display', '');
    $('body').removeClass('logged_in');
}

function fnShowDesktopView() {
    $('#login_view, #desktop_view').css('display', '');
    $('body').addClass('logged_in');
}

// ---- remembered accounts ------------------------------------------------------------
function fnInitUsers(users_json) {
    try {
        var list = fnParseIdJSON(users_json, ['user_id']);
        g_users = fnIsArray(list) ? list : [];
        var html = [];
        for (var i = 0; i < g_users.length; i++) {
            var u = g_users[i], id = fnGetSafeValue(u.user_id);
            html.push('<li class="login_user" user_id="' + f0(id) + '"><img class="login_user_portrait" src="' +
                      f0(fnPortraitSrc(u.portraitfile)) + '"/><span class="login_user_id">' + fnHtmlEscape(id) +
                      '</span><a class="login_user_del status" title="' + f0(T('p_TEXT_DELUSER_TIP')) +
                      '">&#x2715;</a></li>');
        }
        $('#login_users').html(html.join('')).hide();
        $('#login_users img').bind('error', fnImgErrorLoginPortrait);
        $('#login_users_toggle').toggle(g_users.length > 0);
        fnStatus();
        var cur = fnGetCurUserID();
        var keep = null;
        for (i = 0; i < g_users.length; i++) if (fnGetSafeValue(g_users[i].user_id) == cur) keep = g_users[i];
        if (keep) fnSelectUser(keep);
        else if (g_users.length && (cur === '' || g_login.state == 'idle')) fnSelectUser(g_users[0]);
        else if (!g_users.length) fnSelectUser(null);
    } catch (e) { fnLogErr(e, 'fnInitUsers'); }
}

function fnPortraitSrc(path) {
    var p = fnGetSafeValue(path);
    return p ? fnLocalFileUrl(p) : IMG_DEFAULT_PORTRAIT;
}

function fnFindUser(id) {
    for (var i = 0; i < g_users.length; i++) if (fnGetSafeValue(g_users[i].user_id) == id) return g_users[i];
    return null;
}

function fnSelectUser(u) {
    var token = u ? fnGetSafeValue(u.md5edpassword) : '';
    $('#login_user_id').val(u ? fnGetSafeValue(u.user_id) : '');
    $('#login_portrait').attr('src', fnPortraitSrc(u ? u.portraitfile : ''));
    g_login.token = token.length == 32 ? token : '';
    g_login.pwd_edited = false;
    $('#login_pwd').val(g_login.token);
    $('#login_remember').prop('checked', g_login.token !== '');
    if (u) {
        var st = fnGetSafeValueInt(u.status);
        window.external.fnSetLoginOnlineStatus(st);
        fnSetOnlineStatus(fnStatusLabel(st), String(st));
    }
    $('#login_users').hide();
}

function fnOnUserIdInput() {
    // The program's remembered accounts decide; the list holds their pictures and tokens.
    var id = fnGetCurUserID();
    var u = window.external.fnIsValidUser(id) ? fnFindUser(id) : null;
    if (u) { fnSelectUser(u); return; }
    if (g_login.token) {
        g_login.token = '';
        $('#login_pwd').val('');
        $('#login_remember').prop('checked', false);
    }
    $('#login_portrait').attr('src', IMG_DEFAULT_PORTRAIT);
}

function fnValidUserIDCanPaste(user_id) {
    var id = fnGetSafeValue(user_id);
    $('#login_paste').attr('user_id', id).attr('title', id).text(T('p_TEXT_HTML_MAIN_VALUE28') + id).show();
}
function fnInValidUserIDCanPaste() { $('#login_paste').hide(); }
// Blanks around or inside a typed or pasted account number are no part of it.
function fnGetCurUserID() { return fnGetSafeValue($('#login_user_id').val()).replace(/\s+/g, ''); }

// ---- login exchange -----------------------------------------------------------------
function fnLoginPrompt(text) {
    $('#login_err').text(fnGetSafeValue(text)).toggle(fnGetSafeValue(text) !== '');
}

function fnShowLoginProgress(on) {
    $('#login_btn').toggle(!on);
    $('#login_progress').toggle(on);
    $('#login_user_id, #login_pwd').prop('disabled', on);
    if (on) fnLoginPrompt('');
}

function fnLoginClick() {
    try {
        if (g_login.state != 'idle') return;
        var id = fnGetCurUserID(), pwd = fnGetSafeValue($('#login_pwd').val());
        if (!/^\d{6,11}$/.test(id)) { fnLoginPrompt(TEXT_LOGIN_ID_FORMAT); $('#login_user_id').focus(); return; }
        if (pwd === '') { fnLoginPrompt(TEXT_LOGIN_ERR); $('#login_pwd').focus(); return; }
        // The remembered value stands in the box untouched: it is the digest-like token.
        var remembered = g_login.token !== '' && !g_login.pwd_edited && pwd === g_login.token;
        g_login.user_id = id;
        g_login.digest = remembered ? pwd : $.md5($.md5(pwd));
        g_login.use_glspek = remembered;
        g_login.remember = $('#login_remember').prop('checked') ? true : false;
        g_login.query_tries = 0;
        // A remembered account logged in without "remember": its remembered login goes.
        if (!g_login.remember && window.external.fnIsValidUser(id)) window.external.fnClearUserRememberedPwd(id);
        g_login.state = 'query';
        fnShowLoginProgress(true);
        window.external.fnLoginStart(id);
        fnQueryServers(true);
    } catch (e) { fnLogErr(e, 'fnLoginClick'); }
}

function fnLoginCancel() {
    if (g_login.state == 'idle' || g_login.state == 'done') return;
    var started = g_login.state != 'query';
    g_login.state = 'idle';
    fnShowLoginProgress(false);
    if (started) window.external.fnStopMsgEngine();
}

function fnLoginFailed(text) {
    var started = g_login.state != 'query';
    g_login.state = 'idle';
    fnShowLoginProgress(false);
    fnLoginPrompt(text);
    if (started) window.external.fnStopMsgEngine();
}

// Server lists: at login (for_login) and for an address change (fnQuery).
function fnQueryServers(for_login) {
    var url = T('url_query');
    fnPost(url, {}, function (reply) {
        if (for_login && g_login.state != 'query') return;
        var lists = fnSafeParseJSON(reply);
        if (lists && typeof lists == 'object') {
            window.external.fnIPs(JSON.stringify(lists.ps || []), JSON.stringify(lists.hs || []),
                                  JSON.stringify(lists.ms || []), JSON.stringify(lists.rs || []));
        }
        if (!for_login) return;
        if (lists && window.external.fnIsIPsQueryOK()) {
            g_login.state = 'engine';
            window.external.fnStartMsgEngine();
        } else if (++g_login.query_tries < IPS_QUERY_TRIES) {
            setTimeout(function () { if (g_login.state == 'query') fnQueryServers(true); }, 1000);
        } else {
            fnLoginFailed(TEXT_NETWORK_ERR);
        }
    }, function () {
        if (for_login && g_login.state == 'query') fnLoginFailed(TEXT_NETWORK_ERR);
    });
}

function fnQuery() {
    try { fnQueryServers(false); } catch (e) { fnLogErr(e, 'fnQuery'); }
}

function fnAppReadyForLogin() {
    try {
        fnCheckArguments(44, arguments.length, 'fnAppReadyForLogin');
        for (var i = 0; i < READY_PARAMS.length; i++) $('body').attr(READY_PARAMS[i], fnGetSafeValue(arguments[i]));
        if (fnGetSafeValue(arguments[0]) !== '0') {
            fnUpdateAddrToServer();
        } else if (g_login.state == 'engine') {
            fnLoginChallenge();
        } else if (g_login.state == 'idle') {
            // Cancelled while the engine started.
            window.external.fnStopMsgEngine();
        }
    } catch (e) { fnLogErr(e, 'fnAppReadyForLogin'); }
}

function fnLoginChallenge() {
    g_login.state = 'challenge';
    var mac = fnGetSafeValue(fnAddressData().mac);
    fnPost($('body').attr('url_login'), { user_id: g_login.user_id, key: '', mac: mac }, function (reply) {
        if (g_login.state != 'challenge') return;
        if (reply === '' || fnIsErrorReply(reply)) { fnLoginFailed(TEXT_LOGIN_ERR); return; }
        var parts = reply.split(VALUE_PALVO_CHALLENGE_RESPONSE_SEP);
        var part = g_login.use_glspek ? parts[1] : parts[0];
        var plain = part ? xxtea_decryptbase64(part, g_login.digest) : '';
        var number = plain.substring(32);
        if (plain.length < 33 || !/^\d+$/.test(number)) { fnLoginFailed(TEXT_LOGIN_ERR); return; }
        g_session.prefix = plain.substring(0, 32);
        g_session.number = parseInt(number, 10);
        fnLoginAfterChallenge();
    }, function () {
        if (g_login.state == 'challenge') fnLoginFailed(TEXT_NETWORK_ERR);
    });
}

function fnLoginAfterChallenge() {
    g_login.state = 'login';
    var body = $('body'), addr = fnAddressData();
    g_session.number += 1;
    var data = {
        user_id: g_login.user_id,
        key: xxtea_encryptbase64(g_session.prefix + g_login.digest + g_session.number, g_login.digest),
        palvo_session_key: fnGetSafeValue(body.attr('palvo_session_key'))
    };
    for (var i = 0; i < ADDRESS_FIELDS.length; i++) data[ADDRESS_FIELDS[i]] = fnGetSafeValue(addr[ADDRESS_FIELDS[i]]);
    for (i = 0; i < NAV_NAMES.length; i++) {
        var n = 'nav_' + NAV_NAMES[i] + '_crc32';
        data[n] = fnGetSafeValue(body.attr(n)) || '0';
    }
    fnPost(body.attr('url_login'), data, function (reply) {
        if (g_login.state != 'login') return;
        if (reply === '' || fnIsErrorReply(reply)) { fnLoginFailed(TEXT_LOGIN_ERR); return; }
        var json = xxtea_decryptbase64(reply, g_login.digest);
        if (json === '') { fnLoginFailed(TEXT_LOGIN_ERR); return; }
        g_login.state = 'done';
        g_session.logged_in = true;
        g_session.user_id = g_login.user_id;
        g_session.digest = g_login.digest;
        fnKeepWebSession();
        window.external.fnNotifyLoginSuccess(g_login.remember, g_login.use_glspek, g_login.user_id,
                                             g_login.digest, json);
    }, function () {
        if (g_login.state == 'login') fnLoginFailed(TEXT_NETWORK_ERR);
    });
}

function fnMsgEngineInitFailed(b_addrchanging) {
    try {
        if (g_login.state != 'done') {
            g_login.state = 'idle';
            fnShowLoginProgress(false);
            fnLoginPrompt(TEXT_NETWORK_ERR);
        } else {
            fnPromptGlobalErr(TEXT_NETWORK_ERR, '0');
        }
        if (fnGetSafeValue(b_addrchanging) == '1') setTimeout(function () { window.external.fnRelogin(); }, 2000);
    } catch (e) { fnLogErr(e, 'fnMsgEngineInitFailed'); }
}

function fnGetEncrypedSessionKey(no_serial_update) {
    if (!g_session.logged_in) return '';
    var n = g_session.number + 1;
    if (fnGetSafeValue(no_serial_update) != '1') {
        g_session.number = n;
        fnKeepWebSession();
    }
    return xxtea_encryptbase64(g_session.prefix + g_session.digest + n, g_session.digest);
}

// ---- session ---------------------------------------------------------------------
function fnLoginOK(password, nickname, status_info, general_json, info_json, shopping_json, ent_json, life_json,
                   movie_json, others_json, current_year, self_id, b_hasnewrelease, b_hasnotice, skin_id,
                   cust_skin_file, level, medal_type, tip, member_level, comm_data_fetching_page_idx) {
    try {
        fnCheckArguments(21, arguments.length, 'fnLoginOK');
        if (fnGetSafeValue(password) !== '') g_session.digest = fnGetSafeValue(password);
        g_nav = [general_json, info_json, shopping_json, ent_json, life_json, movie_json, others_json]
            .map(fnGetSafeValue);
        g_session.self_id = fnGetSafeValue(self_id);
        // A page reloaded under a running session did not log in itself.
        g_session.logged_in = true;
        if (!g_session.user_id) g_session.user_id = g_session.self_id;
        $('#self_nickname').text(fnGetSafeValue(nickname) || g_session.self_id);
        $('#self_status_info').text(fnGetSafeValue(status_info));
        fnShowMedals(level, medal_type, tip, member_level);
        $('#new_release_tip').toggle(fnGetSafeValue(b_hasnewrelease) == '1');
        $('#notice_tip').toggle(fnGetSafeValue(b_hasnotice) == '1');
        if (fnGetSafeValueInt(skin_id) == CUST_SKIN_TYPE && fnGetSafeValue(cust_skin_file)) fnSetCustSkin(cust_skin_file);
        else fnShowSkin(skin_id);
        fnShowLoginProgress(false);
        fnShowDesktopView();
        var idx = fnGetSafeValueInt(comm_data_fetching_page_idx);
        if (fnGetSafeValue(comm_data_fetching_page_idx) !== '' && idx >= 0) fnGetContactsCommData(String(idx));
    } catch (e) { fnLogErr(e, 'fnLoginOK'); }
}

function fnGetContactsCommData(page) {
    try {
        // Every page goes back, an empty one on failure, so the program's count-down goes on.
        fnServiceCall('', 'url_getcontactscommdata', { page: fnGetSafeValueInt(page) }, function (reply) {
            window.external.fnContactsCommDataFetched(fnDecipher(reply));
        }, function () {
            window.external.fnContactsCommDataFetched('');
        });
    } catch (e) { fnLogErr(e, 'fnGetContactsCommData'); }
}

function fnUpdateAddrToServer() {
    try {
        if (!g_session.logged_in || fnIsActionInProgressing('updateaddr')) return;
        var addr = fnAddressData(), fields = {};
        for (var i = 0; i < ADDRESS_FIELDS.length; i++) {
            if (ADDRESS_FIELDS[i] != 'mac') fields[ADDRESS_FIELDS[i]] = fnGetSafeValue(addr[ADDRESS_FIELDS[i]]);
        }
        fields.palvo_session_key = fnGetSafeValue($('body').attr('palvo_session_key'));
        fnServiceCall('updateaddr', 'url_updateaddr', fields, null, null);
    } catch (e) { fnLogErr(e, 'fnUpdateAddrToServer'); }
}

function fnGetUserRoutersFromServer() {
    try {
        fnServiceCall('getuserrouters', 'url_getuserrouters', { self_ip: fnGetSafeValue(fnAddressData().ip) },
                      function (reply) { window.external.fnUserRoutersFetched(fnDecipher(reply)); }, null);
    } catch (e) { fnLogErr(e, 'fnGetUserRoutersFromServer'); }
}

function fnGetUserProfileFromServer(userid) {
    try {
        var id = fnGetSafeValue(userid);
        if (id === '' || g_profile_queue.indexOf(id) >= 0) return;
        g_profile_queue.push(id);
        if (g_profile_queue.length == 1) fnGetUserProfileFromServerInternal();
    } catch (e) { fnLogErr(e, 'fnGetUserProfileFromServer'); }
}

function fnGetUserProfileFromServerInternal() {
    if (!g_profile_queue.length) return;
    var id = g_profile_queue[0];
    function next() {
        g_profile_queue.shift();
        fnGetUserProfileFromServerInternal();
    }
    var sent = fnServiceCall('', 'url_getuserprofile',
        { target_userid: id, need_commdata: window.external.fnIsContact(id) ? 0 : 1 },
        function (reply) { window.external.fnUpdateUserProfile(fnDecipher(reply)); next(); }, next);
    if (!sent) g_profile_queue = [];
}

function fnException(version, address, type, address_j, type_j) {
    try {
        fnServiceCall('', 'url_exception', { version: fnGetSafeValue(version), address: fnGetSafeValue(address),
            type: fnGetSafeValue(type), address_j: fnGetSafeValue(address_j), type_j: fnGetSafeValue(type_j) });
    } catch (e) { fnLogErr(e, 'fnException'); }
}

function fnAppExit(desktop, b_desktopchanged, default_groupid, b_defaultgroupidchanged, recent_contacts,
                   b_recentcontactschanged, crowd_noticesread_json, b_crowdnoticesreadchanged, status_info,
                   b_statusinfochanged, options_json, b_optionschanged, pending_msgs_json, has_publicaddress) {
    try {
        function pick(v, flag) { return fnGetSafeValue(flag) == '1' ? fnGetSafeValue(v) : VALUE_NO_CHANGE; }
        // The program waits for this report to end before it stops.
        function done() { document.dispatchEvent(new CustomEvent('palvonote', { detail: { name: 'exitreported', text: '' } })); }
        return fnServiceCall('', 'url_appexit', {
            desktop: pick(desktop, b_desktopchanged),
            default_groupid: pick(default_groupid, b_defaultgroupidchanged),
            recent_contacts: pick(recent_contacts, b_recentcontactschanged),
            crowd_noticesread_json: pick(crowd_noticesread_json, b_crowdnoticesreadchanged),
            status_info: pick(status_info, b_statusinfochanged),
            options_json: pick(options_json, b_optionschanged),
            pending_msgs_json: fnGetSafeValue(pending_msgs_json),
            has_publicaddress: fnGetSafeValue(has_publicaddress)
        }, done, done);
    } catch (e) { fnLogErr(e, 'fnAppExit'); }
    return false;
}

// ---- own status, portrait, skin and marks -----------------------------------------------
function fnSetOnlineStatus(online_status, n_onlinestatus) {
    try {
        var label = fnGetSafeValue(online_status), n = fnGetSafeValueInt(n_onlinestatus);
        $('#online_status').text('(' + label + ')');
        $('#a_login_status_item').text(label).attr('login_onlinestatus', String(n));
        $('body').removeClass('self_status_0 self_status_1 self_status_2 self_status_3').addClass('self_status_' + n);
    } catch (e) { fnLogErr(e, 'fnSetOnlineStatus'); }
}

function fnShowSelfPortrait(temp_flag, portrait_file, portrait_setted) {
    try {
        var path = fnGetSafeValue(portrait_file), img = $('#self_portrait');
        img.unbind('load.temp');
        if (!path) { fnHideSelfPortrait(); return; }
        if (fnGetSafeValue(temp_flag) == '1') {
            img.bind('load.temp error.temp', function () {
                img.unbind('load.temp error.temp');
                window.external.fnDelTempImgFile(path);
            });
        }
        img.attr('src', fnLocalFileUrl(path));
    } catch (e) { fnLogErr(e, 'fnShowSelfPortrait'); }
}
function fnHideSelfPortrait() { $('#self_portrait').attr('src', IMG_DEFAULT_PORTRAIT); }

function fnShowSkin(skin_id) {
    try {
        var id = fnGetSafeValueInt(skin_id);
        $('body').removeClass('skin_0 skin_1 skin_9').css('background-image', '');
        if (id == CUST_SKIN_TYPE) {
            var file = fnGetSafeValue(window.external.fnGetNextCustSkinSys());
            if (file) { fnSetCustSkin(file); return; }
            window.external.fnResetSkinSys();
            id = 0;
        }
        $('body').addClass(id == 1 ? 'skin_1' : 'skin_0');
    } catch (e) { fnLogErr(e, 'fnShowSkin'); }
}
function fnSetCustSkin(img_file) {
    try {
        var url = fnLocalFileUrl(img_file), probe = new Image();
        probe.onload = function () {
            $('body').removeClass('skin_0 skin_1').addClass('skin_9').css('background-image', 'url("' + url + '")');
        };
        probe.onerror = function () { $('body').removeClass('skin_9').addClass('skin_0').css('background-image', ''); };
        probe.src = url;
    } catch (e) { fnLogErr(e, 'fnSetCustSkin'); }
}

function fnHideNotice() { $('#notice_tip').hide(); }
function fnHideSFBubble() { $('#sf_bubble').hide(); }
function fnNetworkIsAlive() { $('#network_tip').hide(); }
function fnNetworkIsDead() { $('#network_tip').show(); }

// ---- prompts ----------------------------------------------------------------------
function fnPromptGlobalErr(err_text, b_disabled) {
    try {
        var text = fnGetSafeValue(err_text);
        if (!g_session.logged_in) fnLoginPrompt(text);
        $('#global_err').text(text).show();
        clearTimeout(g_err_timer);
        g_err_timer = setTimeout(function () { $('#global_err').hide(); }, 5000);
    } catch (e) { fnLogErr(e, 'fnPromptGlobalErr'); }
}

function fnPromptGlobalCfmDlg(text, type, para) {
    try {
        fnHideHoverInfo();
        $('#global_cfm_text').text(fnGetSafeValue(text));
        $('#global_cfm').attr('cfm_type', fnGetSafeValue(type)).attr('cfm_para', fnGetSafeValue(para)).show();
    } catch (e) { fnLogErr(e, 'fnPromptGlobalCfmDlg'); }
}
function fnGlobalCfmClose(ok) {
    var box = $('#global_cfm'), type = box.attr('cfm_type'), para = box.attr('cfm_para');
    box.hide();
    if (ok) window.external.fnGlobalCfmOK(fnGetSafeValueInt(type), fnGetSafeValue(para));
}

// ---- contact list -------------------------------------------------------------------
var STATUS_CLASSES = ['online_status_online', 'online_status_offline', 'online_status_busy', 'online_status_leave'];

function fnShowContacts(items_json, page, title) {
    try {
        var items = fnParseIdJSON(items_json, ['m_n64ContactID']);
        g_desktop.items = fnIsArray(items) ? items : [];
        g_desktop.crowds = null;
        g_desktop.recent = false;
        g_desktop.title = fnGetSafeValue(title);
        g_desktop.page = fnGetSafeValueInt(page);
        fnRenderDesktop();
    } catch (e) { fnLogErr(e, 'fnShowContacts'); }
}

// The recent contacts come oldest first; the list shows the latest first, each with its last chat time.
function fnShowRecentContacts(recent_json) {
    try {
        var items = fnParseIdJSON(fnGetSafeValue(recent_json), ['m_n64ContactID']);
        g_desktop.items = fnIsArray(items) ? items.reverse() : [];
        g_desktop.crowds = null;
        g_desktop.recent = true;
        g_desktop.title = T('p_TEXT_RECENT_CONTACTS_TITLE');
        g_desktop.page = 0;
        fnRenderDesktop();
    } catch (e) { fnLogErr(e, 'fnShowRecentContacts'); }
}

// The recent contacts shown follow the conversations as messages come: the
// sender moves to the top with its new time.
function fnRefreshRecentContacts() {
    if (g_desktop.recent !== true) return;
    var page = g_desktop.page;
    fnShowRecentContacts(window.external.fnGetRecents());
    g_desktop.page = Math.min(page, fnDesktopPageCount() - 1);
    fnRenderDesktop();
}

function fnDesktopPageCount() { return Math.max(1, Math.ceil(g_desktop.items.length / CONTACTS_PER_PAGE)); }

function fnContactStatusText(item) {
    if (item.last_chattime !== undefined) return fnGetSafeValue(item.last_chattime);
    var cls = fnGetSafeValue(item.online_status_class);
    if (cls == 'online_status_offline') return T('p_OFFLINE_TEXT');
    if (cls == 'online_status_busy') return T('p_BUSY_TEXT');
    if (cls == 'online_status_leave') return T('p_LEAVE_TEXT');
    return T('p_ONLINE_TEXT');
}

function fnContactItemHtml(item) {
    var id = fnGetSafeValue(item.m_n64ContactID);
    var cls = STATUS_CLASSES.indexOf(item.online_status_class) >= 0 ? item.online_status_class : 'online_status_offline';
    var nick = fnGetSafeValue(item.m_strNickname) || id;
    var marks = '';
    if (fnGetSafeValueInt(item.m_bHideToPeer)) {
        marks += '<span class="mark mark_hide" title="' + f0(T('p_TEXT_HIDETOPEER_TIP')) + '"></span>';
    }
    if (fnGetSafeValueInt(item.m_bShowToPeer)) {
        marks += '<span class="mark mark_show" title="' + f0(T('p_TEXT_HIDETOPEER_TIP2')) + '"></span>';
    }
    if (fnGetSafeValueInt(item.m_bScreenToPeer)) {
        marks += '<span class="mark mark_screen" title="' + f0(T('p_TEXT_SCREENMSG_TIP')) + '"></span>';
    }
    return '<div class="contact_item ' + cls + '" contact_id="' + f0(id) + '">' +
        '<div class="contact_portrait_box"><img class="contact_portrait" src="' +
        f0(fnPortraitSrc(item.m_strPortraitFile)) + '"/><span class="status_dot"></span></div>' +
        '<div class="contact_text"><div class="contact_nick">' + fnHtmlEscape(nick) + '</div>' +
        '<div class="contact_status">' + fnHtmlEscape(fnContactStatusText(item)) + '</div></div>' +
        '<div class="contact_marks">' + marks + '</div></div>';
}

function fnRenderDesktop() {
    var items = g_desktop.items, pages = fnDesktopPageCount();
    if (g_desktop.page >= pages) g_desktop.page = pages - 1;
    if (g_desktop.page < 0) g_desktop.page = 0;
    var online = 0, i;
    for (i = 0; i < items.length; i++) if (items[i].online_status_class && items[i].online_status_class != 'online_status_offline') online++;
    $('#desktop_title').text(g_desktop.title);
    $('#desktop_count').text(items.length ? online + '/' + items.length : '');
    var html = [], start = g_desktop.page * CONTACTS_PER_PAGE;
    for (i = start; i < items.length && i < start + CONTACTS_PER_PAGE; i++) html.push(fnContactItemHtml(items[i]));
    $('#desktop_list').html(html.join(''));
    $('#desktop_list img.contact_portrait').bind('error', fnImgErrorContact);
    $('#desk_page_no').text((g_desktop.page + 1) + '/' + pages + ' ' + T('p_TEXT_PAGE_TIP'));
    $('#desktop_pager').toggle(pages > 1);
    $('#desk_prev').toggleClass('disabled', g_desktop.page == 0);
    $('#desk_next').toggleClass('disabled', g_desktop.page >= pages - 1);
}

function fnDesktopTurn(step) {
    var p = g_desktop.page + step;
    if (p < 0 || p >= fnDesktopPageCount()) return;
    g_desktop.page = p;
    fnHideHoverInfo();
    fnRenderDesktop();
}

function fnGetDesktopPage() { return g_desktop.page; }

function fnDesktopItem(contact_id) {
    var id = fnGetSafeValue(contact_id);
    for (var i = 0; i < g_desktop.items.length; i++) {
        if (fnGetSafeValue(g_desktop.items[i].m_n64ContactID) == id) return g_desktop.items[i];
    }
    return null;
}

function fnUpdateDesktopDeadContactOfflineStatus(contact_id) {
    try {
        var it = fnDesktopItem(contact_id);
        if (!it) return;
        it.online_status_class = 'online_status_offline';
        it.m_enumOnlineStatus = 1;
        fnRenderDesktop();
    } catch (e) { fnLogErr(e, 'fnUpdateDesktopDeadContactOfflineStatus'); }
}

function fnUpdateDesktopContactStatus(contact_id, nickname, online_status_class, online_status) {
    try {
        var it = fnDesktopItem(contact_id);
        if (!it) return;
        if (fnGetSafeValue(nickname) !== '') it.m_strNickname = fnGetSafeValue(nickname);
        it.online_status_class = STATUS_CLASSES.indexOf(online_status_class) >= 0 ?
            online_status_class : 'online_status_offline';
        it.m_enumOnlineStatus = fnGetSafeValueInt(online_status);
        fnRenderDesktop();
    } catch (e) { fnLogErr(e, 'fnUpdateDesktopContactStatus'); }
}

// A blacklisted contact gets no chat: the user is told why instead.
function fnOpenContactChat(contact_id) {
    if (window.external.fnIsContactInBlacklist(contact_id)) {
        fnPromptGlobalErr(T('p_TEXT_CONTACT_IN_BLACKLIST'), '0');
        return;
    }
    window.external.fnPrepareToChat(contact_id);
}

function fnShowHoverInfo(el) {
    var r = el.getBoundingClientRect();
    g_info_shown = true;
    // A crowd of the lists gets the crowd card; a search result its own (crowds.js).
    var crowd = $(el).hasClass('crowd_item');
    window.external.fnPrepareInfoShow('', Math.round(r.top), Math.round(r.left), Math.round(r.right),
                                      Math.round(r.bottom), $(el).attr(crowd ? 'crowd_id' : 'contact_id'), 0, crowd ? 0 : 1);
}
function fnHideHoverInfo() {
    clearTimeout(g_hover_timer);
    if (g_info_shown) { g_info_shown = false; window.external.fnHideInfoDlg(); }
}

// The pointer rests on a list item: its card is asked for after a moment.
function fnHoverItemEnter(el, show) {
    g_hover_item = el;
    clearTimeout(g_hover_timer);
    g_hover_timer = setTimeout(function () { show(el); }, 400);
}
// Leaving an item keeps its card: the pointer may be on its way to the card's tabs and buttons.
// The card closes itself once the pointer has left both it and the main window, and moves to
// the next item the pointer rests on.
function fnHoverItemLeave() {
    clearTimeout(g_hover_timer);
    g_hover_item = null;
}

// Asked by the program just before it shows a card the page asked for: the pointer may have
// left the item since, or the lists may have gone behind the lock, a confirmation or the login
// view meanwhile (each of these hides the card).
function fnIsInfoDlgCanShow() {
    return g_session.logged_in && g_info_shown && g_hover_item && !g_bLocked ? 1 : 0;
}

// ---- new-message notifiers --------------------------------------------------------
// One entry per sender, newest first. The program passes plain texts: names and
// previews are set as text here, never as markup.
var NOTIFIER_REQUEST_TYPES = [TYPE_FILETRANSFERREQUEST, TYPE_VIDEOCHATREQUEST, TYPE_AUDIOCHATREQUEST,
    TYPE_CONFERENCEAUDIONOTIFY, TYPE_CONFERENCEVIDEONOTIFY];
// Applications stay listed until they are answered or closed.
var NOTIFIER_APPLY_TYPES = [TYPE_APPLYTOADDCONTACT, TYPE_APPLYTOATTENDCROWD];
var NOTIFIER_TITLES = {};
NOTIFIER_TITLES[TYPE_ONLINENOTIFY] = 'p_TEXT_MSGNOTIFIER_VALUE0';
NOTIFIER_TITLES[TYPE_FILETRANSFERREQUEST] = 'p_TEXT_MSGNOTIFIER_VALUE1';
NOTIFIER_TITLES[TYPE_VIDEOCHATREQUEST] = 'p_TEXT_MSGNOTIFIER_VALUE2';
NOTIFIER_TITLES[TYPE_APPLYTOADDCONTACT] = 'p_TEXT_MSGNOTIFIER_VALUE3';
NOTIFIER_TITLES[TYPE_APPLYTOATTENDCROWD] = 'p_TEXT_MSGNOTIFIER_VALUE4';
NOTIFIER_TITLES[TYPE_CROWDATTENDEDNOTIFY] = 'p_TEXT_MSGNOTIFIER_VALUE5';
NOTIFIER_TITLES[TYPE_CONTACTADDEDNOTIFY] = 'p_TEXT_MSGNOTIFIER_VALUE6';
NOTIFIER_TITLES[TYPE_AUDIOCHATREQUEST] = 'p_TEXT_MSGNOTIFIER_VALUE8';
NOTIFIER_TITLES[TYPE_GIFTSNOTIFY] = 'p_TEXT_MSGNOTIFIER_VALUE9';
NOTIFIER_TITLES[TYPE_CONFERENCEAUDIONOTIFY] = 'p_TEXT_MSGNOTIFIER_VALUE10';
NOTIFIER_TITLES[TYPE_CONFERENCEVIDEONOTIFY] = 'p_TEXT_MSGNOTIFIER_VALUE11';
var NOTIFIER_REQUEST_SECONDS = 90;
var g_notifiers = [];
var g_notifier_serial = 0;
var g_notifier_timer = null;
var g_notifier_new = 0;

function fnIsNotifierRequest(n) { return NOTIFIER_REQUEST_TYPES.indexOf(n.msg_type) >= 0; }

function fnNewMsgNotifier(conference_id, crowd_id, crowd_name, contact_id, nickname, portrait_file, msg_type, tip,
                          start_time) {
    try {
        fnCheckArguments(9, arguments.length, 'fnNewMsgNotifier');
        var n = {
            conference_id: fnGetSafeValue(conference_id), crowd_id: fnGetSafeValue(crowd_id),
            crowd_name: fnGetSafeValue(crowd_name), contact_id: fnGetSafeValue(contact_id),
            nickname: fnGetSafeValue(nickname), portrait_file: fnGetSafeValue(portrait_file),
            msg_type: fnGetSafeValueInt(msg_type), tip: fnGetSafeValue(tip), start_time: fnGetSafeValue(start_time)
        };
        var old = fnFindNotifier(n.contact_id);
        if (old) {
            // A new request replaces what the sender's entry announced; anything else leaves it.
            if (fnIsNotifierRequest(n)) {
                n.serial = old.serial;
                g_notifiers[g_notifiers.indexOf(old)] = n;
                fnRenderNotifiers();
            }
            return false;
        }
        fnRefreshRecentContacts();
        n.serial = ++g_notifier_serial;
        g_notifiers.unshift(n);
        g_notifier_new = n.serial;
        fnRenderNotifiers();
        g_notifier_new = 0;
        return true;
    } catch (e) { fnLogErr(e, 'fnNewMsgNotifier'); }
    return false;
}

function fnFindNotifier(contact_id) {
    var id = fnGetSafeValue(contact_id);
    for (var i = 0; i < g_notifiers.length; i++) if (g_notifiers[i].contact_id == id) return g_notifiers[i];
    return null;
}

function fnNotifierBySerial(serial) {
    for (var i = 0; i < g_notifiers.length; i++) if (String(g_notifiers[i].serial) == String(serial)) return g_notifiers[i];
    return null;
}

// The program marks the contact's first entry read when its chat opens.
function fnRemoveMsgNotifier(contact_id) {
    try {
        var n = fnFindNotifier(contact_id);
        if (n) fnDropNotifier(n);
    } catch (e) { fnLogErr(e, 'fnRemoveMsgNotifier'); }
}

// A contact's call request or file offer ended (withdrawn, answered, out of
// time): its entry goes; an entry of anything else stays.
var NOTIFIER_PEER_REQUEST_TYPES = [TYPE_FILETRANSFERREQUEST, TYPE_VIDEOCHATREQUEST, TYPE_AUDIOCHATREQUEST];
function fnRemoveRequestNotifier(contact_id) {
    try {
        var n = fnFindNotifier(contact_id);
        if (n && NOTIFIER_PEER_REQUEST_TYPES.indexOf(n.msg_type) >= 0) fnDropNotifier(n);
    } catch (e) { fnLogErr(e, 'fnRemoveRequestNotifier'); }
}

function fnHasAnyNotifier() { return g_notifiers.length > 0; }

function fnDropNotifier(n) {
    var i = g_notifiers.indexOf(n);
    if (i < 0) return;
    g_notifiers.splice(i, 1);
    fnRenderNotifiers();
    // The tray blinks while any notifier waits.
    if (!g_notifiers.length) window.external.fnNotifierRemoved();
}

function fnNotifierLeftSeconds(n) {
    return Math.max(0, fnGetSafeValueInt(window.external.fnCalcMsgNotifierLeftSeconds(n.start_time)));
}

function fnNotifierTitle(n, expired) {
    if (expired) return T('p_TEXT_MSGNOTIFIER_VALUE7');
    var key = NOTIFIER_TITLES[n.msg_type];
    return key ? T(key) : '';
}

function fnNotifierItem(n) {
    var request = fnIsNotifierRequest(n), left = request ? fnNotifierLeftSeconds(n) : 0;
    var expired = request && left <= 0;
    if (request) n.expired = expired;
    var crowd = n.msg_type == TYPE_CROWDATTENDEDNOTIFY;
    var item = $('<div class="msg_notifier status"></div>').attr('serial', n.serial)
        .attr('contact_id', n.contact_id).attr('msg_type', n.msg_type).toggleClass('notifier_expired', expired)
        .toggleClass('notifier_new', n.serial == g_notifier_new);
    var img = $('<img class="notifier_portrait"/>').bind('error', crowd ? fnImgErrorCrowd : fnImgErrorContact)
        .attr('src', n.portrait_file ? fnLocalFileUrl(n.portrait_file) :
              (crowd ? fnResUrl('jpeg', IMG_CROWD_PORTRAIT_BASE) : IMG_DEFAULT_PORTRAIT));
    var head = $('<div class="notifier_head"></div>')
        .append($('<span class="notifier_nick"></span>').text(n.nickname || n.contact_id));
    var title = fnNotifierTitle(n, expired);
    if (n.crowd_name && n.msg_type == TYPE_APPLYTOATTENDCROWD) title += ' ' + n.crowd_name;
    if (title) head.append($('<span class="notifier_title"></span>').text(title));
    var tip = $('<div class="notifier_tip"></div>');
    if (n.msg_type == TYPE_MOBTEXT) tip.html(fnMobTranslateEmotions(fnHtmlEscape(n.tip)));
    else tip.text(n.tip);
    var text = $('<div class="notifier_text"></div>').append(head);
    if (n.tip) text.append(tip);
    if (request && !expired) {
        text.append($('<div class="notifier_request"></div>')
            .append($('<span class="notifier_timebar"><span class="notifier_timeleft"></span></span>'))
            .append($('<a class="notifier_deny status"></a>').text(T('p_TEXT_OPTIONS_VALUE_6'))));
    }
    item.append(img).append(text).append($('<a class="notifier_close status">&#x2715;</a>'));
    fnShowNotifierLeft(item, left);
    return item;
}

function fnShowNotifierLeft(item, left) {
    item.find('.notifier_timeleft').css('width', Math.round(100 * Math.min(left, NOTIFIER_REQUEST_SECONDS) /
                                                           NOTIFIER_REQUEST_SECONDS) + '%');
}

function fnRenderNotifiers() {
    var box = $('#msg_notifiers').empty();
    var waiting = false;
    for (var i = 0; i < g_notifiers.length; i++) {
        var n = g_notifiers[i];
        box.append(fnNotifierItem(n));
        if (fnIsNotifierRequest(n) && !n.expired) waiting = true;
    }
    box.toggle(g_notifiers.length > 0);
    fnStatus();
    if (waiting && !g_notifier_timer) g_notifier_timer = setInterval(fnNotifierTick, 1000);
    if (!waiting && g_notifier_timer) { clearInterval(g_notifier_timer); g_notifier_timer = null; }
}

// Requests count down; an expired one says so and can no longer be refused.
function fnNotifierTick() {
    var changed = false;
    for (var i = 0; i < g_notifiers.length; i++) {
        var n = g_notifiers[i];
        if (!fnIsNotifierRequest(n) || n.expired) continue;
        var left = fnNotifierLeftSeconds(n);
        if (left <= 0) { n.expired = true; changed = true; continue; }
        fnShowNotifierLeft($('#msg_notifiers .msg_notifier[serial=' + n.serial + ']'), left);
    }
    if (changed) fnRenderNotifiers();
}

// Conference invitations open by their conference, a crowd's acceptance by the crowd.
function fnNotifierFiredId(n) {
    if (n.msg_type == TYPE_CONFERENCEAUDIONOTIFY || n.msg_type == TYPE_CONFERENCEVIDEONOTIFY) return n.conference_id;
    if (n.msg_type == TYPE_CROWDATTENDEDNOTIFY) return n.crowd_id;
    return n.contact_id;
}

function fnNotifierClick(e) {
    var n = fnNotifierBySerial($(this).attr('serial'));
    if (!n) return;
    var t = $(e.target);
    if (t.hasClass('notifier_close')) { fnDropNotifier(n); return fnCancelDefaultClick(e); }
    if (t.hasClass('notifier_deny')) {
        window.external.fnMsgNotifierDenyReq(n.contact_id, n.msg_type, n.conference_id || '0');
        fnDropNotifier(n);
        return fnCancelDefaultClick(e);
    }
    window.external.fnMsgNotifierFired(fnNotifierFiredId(n), n.msg_type, n.start_time);
    if (n.msg_type == TYPE_APPLYTOADDCONTACT) { fnAddContactApplyDlg(n); return; }
    if (n.msg_type == TYPE_APPLYTOATTENDCROWD) { fnAttendCrowdApplyDlg(n); return; }
    if (NOTIFIER_APPLY_TYPES.indexOf(n.msg_type) < 0) fnDropNotifier(n);
}

// An application to add me: accepting adds the applicant (whose client then hears of it).
var TEXT_ADD_CONTACT_APPLY = '请求添加您为联系人';
function fnAddContactApplyDlg(n) {
    var id = fnGetSafeValue(n.contact_id), nick = fnGetSafeValue(n.nickname) || id;
    $('#inline_dlg_box').html('<div id="dlg_apply" class="inline_dlg"><div class="inline_dlg_title"></div>' +
        '<div class="cfm_actions"><button id="apply_refuse" class="plain_btn status"></button>' +
        '<button id="apply_accept" class="primary_btn status">确定</button></div></div>').show();
    $('#dlg_apply .inline_dlg_title').text(nick + ' ' + TEXT_ADD_CONTACT_APPLY);
    $('#apply_refuse').text(T('p_TEXT_HTML_MAIN_VALUE30')).bind('click', function () { fnDropNotifier(n); fnCloseInlineDlg(); });
    $('#apply_accept').bind('click', function () {
        fnDropNotifier(n);
        fnCloseInlineDlg();
        fnAddContactsSubmitToServer(id, nick, '8', '');
    });
}

// ---- paste menu ----------------------------------------------------------------------
function fnPasteText(text) {
    try {
        if (!g_paste_target) return;
        var t = $(g_paste_target), max = fnGetSafeValueInt(t.attr('maxlength'));
        var s = fnGetSafeValue(text);
        if (t.attr('pastetype_num') == '1') s = s.replace(/\D/g, '');
        if (max > 0) s = s.substring(0, max);
        t.val(s).trigger('input').focus();
    } catch (e) { fnLogErr(e, 'fnPasteText'); }
}

// ---- contact search ---------------------------------------------------------------------
// The program writes the dialog (fnDlgSearchContactInit); the page asks the web service for
// result pages, hands each to the program (portraits first) and shows what fnAppendSearchResult gets.
var SEARCH_ROWS_PER_PAGE = 10, SEARCH_MAX_PAGES = 5, SEARCH_ROWS_SHOWN = 5;
var TEXT_SEARCH_EMPTY = '没有找到符合条件的用户';
var TEXT_SEARCH_FAILED = '暂时不能搜索，请稍后再试';
var SEARCH_KEYS = ['gender', 'married', 'agemin', 'agemax', 'area', 'city', 'education', 'salary', 'heightmin',
    'heightmax', 'weightmin', 'weightmax', 'native', 'nation', 'shengxiao', 'constellation', 'bloodtype', 'belief',
    'form', 'child', 'house', 'car', 'brothers', 'career', 'unit', 'languages', 'smoking', 'drinking'];
var g_search = { serial: 0, cond: null, by_number: false, number: '', rows: [], fetched: 0, full: true, page: 0 };

function fnMainResUrl(src) {
    var m = /^res:\/([a-z]+)\/#(\d+)$/i.exec(String(src));
    return m ? RES_URL_BASE + m[1].toLowerCase() + '/' + m[2] : String(src);
}

function fnCloseInlineDlg() {
    fnClosePortraitCamera();
    $('#inline_dlg_box').hide().empty();
}

// A view chosen from the contacts menu takes the place of an open search.
function fnCloseSearch() {
    if ($('#inline_dlg_box').children('#dlg_search, #dlg_search_crowd').length) fnCloseInlineDlg();
}

function fnDlgSearchContactInit(content_html) {
    try {
        var box = $('#inline_dlg_box');
        box.html(fnGetSafeValue(content_html)).show();
        box.find('img[src^="res:/"]').each(function () { this.src = fnMainResUrl($(this).attr('src')); });
        $('#sc_adv select').attr('disabled', 'disabled');
        $('#number').attr('disabled', 'disabled');
        $('#sc_adv').hide();
        $('#number_box').hide();
        fnSearchCityLabel();
        $('#sc_item_area').bind('change', function () {
            var area = fnGetSafeValueInt($(this).val());
            $('#sc_item_city').html(fnGetSafeValue(window.external.fnGetCitySelectOptionsHTMLbyAreaID(area, 0)));
            fnSearchCityLabel();
        });
        $('#sc_adv_option').bind('click', function () {
            var open = !$(this).hasClass('option_sel');
            $(this).toggleClass('option_sel', open).toggleClass('option_unsel', !open);
            $('#sc_adv').toggle(open);
            if (open) $('#sc_adv select').removeAttr('disabled'); else $('#sc_adv select').attr('disabled', 'disabled');
        });
        $('#cond_others').bind('click', function () {
            var open = !$(this).hasClass('option_sel');
            $(this).toggleClass('option_sel', open).toggleClass('option_unsel', !open);
            $('#number_box').toggle(open);
            $('#sc_base select').attr('disabled', open ? 'disabled' : null);
            if (open) $('#number').removeAttr('disabled').focus(); else $('#number').attr('disabled', 'disabled');
        });
        $('#number').bind('keydown', function (e) { if (e.which == KEY_CODE_ENTER) fnSearchSubmit(); });
        $('#sc_action_exit').bind('click', fnCloseInlineDlg);
        $('#sc_action_reset').bind('click', function () { window.external.fnSearchConditionReset(SDT_CONTACT); });
        $('#sc_action_action').bind('click', fnSearchSubmit);
        $('#sr_leftpage_panel').bind('click', function () { fnSearchTurn(-1); });
        $('#sr_rightpage_panel').bind('click', function () { fnSearchTurn(1); });
        $('#sr_result').delegate('.sr_add', 'click', function () { fnSearchAddClick($(this).closest('.sr_item').attr('user_id')); })
            .delegate('.sr_item', 'contextmenu', function (e) {
                window.external.fnRightClickPopupMenu(1, $(this).attr('user_id'));
                return fnCancelDefaultClick(e);
            }).delegate('.sr_item', 'mouseenter', function () {
                fnHoverItemEnter(this, fnShowSearchRowInfo);
            }).delegate('.sr_item', 'mouseleave', fnHoverItemLeave);
    } catch (e) { fnLogErr(e, 'fnDlgSearchContactInit'); }
}

// The card of a search result: the row is the profile, the user may be nobody's of mine.
function fnShowSearchRowInfo(el) {
    var id = fnGetSafeValue($(el).attr('user_id')), row = null;
    for (var i = 0; i < g_search.rows.length && !row; i++)
        if (fnGetSafeValue(g_search.rows[i].user_id) == id) row = g_search.rows[i];
    if (!row) return;
    var r = el.getBoundingClientRect();
    g_info_shown = true;
    window.external.fnPrepareInfoShow(JSON.stringify(row), Math.round(r.top), Math.round(r.left), Math.round(r.right),
                                      Math.round(r.bottom), id, 0, 1);
}

function fnSearchCityLabel() {
    $('#reg_city_label').text(fnTranslateCityCountryLabel($('#sc_item_area').val()));
}

function fnSearchConditionsFromForm() {
    var c = {};
    for (var i = 0; i < SEARCH_KEYS.length; i++) c[SEARCH_KEYS[i]] = fnGetSafeValueInt($('#sc_item_' + SEARCH_KEYS[i]).val());
    return c;
}

function fnSearchSubmit() {
    var by_number = $('#cond_others').hasClass('option_sel'), number = $.trim(fnGetSafeValue($('#number').val()));
    if (by_number && !/^\d{1,11}$/.test(number)) { $('#number').focus(); return; }
    g_search = { serial: g_search.serial + 1, cond: fnSearchConditionsFromForm(), by_number: by_number, number: number,
                 rows: [], fetched: 0, full: true, page: 0 };
    fnSearch();
}

function fnSearch() {
    var c = g_search.cond, year = new Date().getFullYear();
    var fields = {
        serial_id: g_search.serial, search_type: SDT_CONTACT, offset: g_search.rows.length, gender: c.gender,
        birth_young: c.agemin ? year - c.agemin : 0, birth_old: c.agemax ? year - c.agemax : 0, area: c.area, city: c.city,
        married: c.married, education: c.education, salary: c.salary, height_min: c.heightmin, height_max: c.heightmax,
        weight_min: c.weightmin, weight_max: c.weightmax, native: c.native, nation: c.nation, shengxiao: c.shengxiao,
        constellation: c.constellation, bloodtype: c.bloodtype, belief: c.belief, form: c.form, child: c.child,
        house: c.house, car: c.car, brothers: c.brothers, career: c.career, unit: c.unit, language: c.languages,
        smoking: c.smoking, drinking: c.drinking, b_bynumber: g_search.by_number ? 1 : 0, number: g_search.number
    };
    fnServiceCall('search', 'url_search', fields, function (reply) {
        window.external.fnAppendSearchResultPreparing(SDT_CONTACT, fnDecipher(reply));
    }, function (reply) {
        if (reply !== null) fnPromptGlobalErr(TEXT_SEARCH_FAILED, '0');
    });
}

// A result page, once its portraits are there; answers the conditions of the search.
function fnAppendSearchResult(result_json) {
    try {
        var r = fnParseIdJSON(result_json, ['user_id']);
        if (!r || !fnIsArray(r.rows)) { fnPromptGlobalErr(TEXT_SEARCH_FAILED, '0'); return ''; }
        if (fnGetSafeValueInt(r.serial_id) == g_search.serial) {
            g_search.rows = g_search.rows.concat(r.rows);
            g_search.fetched += 1;
            g_search.full = r.rows.length >= SEARCH_ROWS_PER_PAGE;
            if (g_search.rows.length == 0) fnPromptGlobalErr(TEXT_SEARCH_EMPTY, '0');
            else fnRenderSearchResult();
        }
        return g_search.cond ? JSON.stringify(g_search.cond) : '';
    } catch (e) { fnLogErr(e, 'fnAppendSearchResult'); return ''; }
}

function fnSearchPageCount() { return Math.max(1, Math.ceil(g_search.rows.length / SEARCH_ROWS_SHOWN)); }

function fnSearchRowHtml(row) {
    var id = fnGetSafeValue(row.user_id), nick = fnGetSafeValue(row.reg_nickname) || id;
    var area = fnGetSafeValueInt(row.reg_area), city = fnGetSafeValueInt(row.reg_city);
    var region = $.trim(fnTranslateArea(area) + ' ' + fnTranslateCity(area, city));
    var portrait = fnGetSafeValue(window.external.fnGetPortraitFile(id));
    var self = id == g_session.user_id, contact = window.external.fnIsContact(id) || !!(g_search.added && g_search.added[id]);
    var action = self ? '' : contact ? '<span class="sr_added">' + fnHtmlEscape(T('p_TEXT_PROMPT_ADD_CONTACT_OK_TIP')) + '</span>'
        : '<a class="sr_add status" title="' + fnHtmlEscape(T('p_TEXT_SEARCHRESULT_PLUS_TIP')) + '">+</a>';
    return '<li class="sr_item" user_id="' + fnHtmlEscape(id) + '">' +
        '<img class="sr_portrait" src="' + fnHtmlEscape(portrait ? fnLocalFileUrl(portrait) : IMG_DEFAULT_PORTRAIT) + '" alt="">' +
        '<div class="sr_text"><div class="sr_nick">' + fnHtmlEscape(nick) + '</div>' +
        '<div class="sr_line">' + fnHtmlEscape(id) + (region ? ' · ' + fnHtmlEscape(region) : '') + '</div></div>' + action + '</li>';
}

function fnRenderSearchResult() {
    var pages = fnSearchPageCount();
    if (g_search.page >= pages) g_search.page = pages - 1;
    var first = g_search.page * SEARCH_ROWS_SHOWN, html = '';
    for (var i = first; i < Math.min(first + SEARCH_ROWS_SHOWN, g_search.rows.length); i++) html += fnSearchRowHtml(g_search.rows[i]);
    $('#sr_slideInner').html('<ul class="sr_list">' + html + '</ul>');
    $('#sc_conditions').hide();
    $('#sr_result').show();
    $('#dlg_search .inline_dlg_title').show();
    $('#inline_dlg_page_num').text((g_search.page + 1) + '/' + pages).show();
    var more = g_search.full && g_search.fetched < SEARCH_MAX_PAGES;
    $('#sr_leftpage_panel').toggle(g_search.page > 0);
    $('#sr_rightpage_panel').toggle(g_search.page + 1 < pages || more);
}

function fnSearchTurn(step) {
    var next = g_search.page + step;
    if (next < 0) return;
    if (next >= fnSearchPageCount()) {
        if (!(g_search.full && g_search.fetched < SEARCH_MAX_PAGES)) return;
        g_search.page = next;
        fnSearch();
        return;
    }
    g_search.page = next;
    fnRenderSearchResult();
}

function fnSearchRow(id) {
    for (var i = 0; i < g_search.rows.length; i++) if (fnGetSafeValue(g_search.rows[i].user_id) == id) return g_search.rows[i];
    return null;
}

// Adding from a result: the user's privacy setting decides (0 anyone, 2 refuse, otherwise a
// message to the user asks first). The contact goes to the group last chosen for new contacts.
function fnSearchAddClick(id) {
    var row = fnSearchRow(id);
    if (!row) return;
    fnAddContactByProfile(row, fnAddContactJoinGroup());
}

function fnAddContactByProfile(row, group_id) {
    var id = fnGetSafeValue(row.user_id);
    if (!id || id == g_session.user_id) return;
    if (window.external.fnIsContact(id)) { fnPromptGlobalErr(T('p_TEXT_PROMPT_ADD_CONTACT_OK_TIP'), '0'); return; }
    var type = fnGetSafeValueInt(row.privacy_addascontact_type);
    if (type == 2) { fnPromptGlobalErr(T('p_TEXT_DENY_BE_ADDED_AS_CONTACT'), '0'); return; }
    if (type == 0) { fnAddContactsSubmitToServer(id, fnGetSafeValue(row.reg_nickname), group_id, ''); return; }
    var key = row.palvo_session_key;
    window.external.fnAddContactApply(id, '', fnGetSafeValueInt(row.palvo_is_online), typeof key == 'string' ? key : JSON.stringify(key || ''),
        row.palvo_port_rs, row.palvo_port_ms, row.palvo_port_hs, row.palvo_port, row.palvo_ip_rs, row.palvo_ip_ms,
        row.palvo_ip_hs, row.palvo_ip, row.palvo_rs_port, row.palvo_ms_port, row.palvo_hs_port, row.palvo_ps_port,
        row.palvo_rs_ip, row.palvo_ms_ip, row.palvo_hs_ip, row.palvo_ps_ip);
    fnPromptGlobalErr(T('p_TEXT_ADD_CONTACT_MSG_TIP'), '0');
}

// The group the program marks as selected in its list for the add-contact dialog (8: none).
function fnAddContactJoinGroup() {
    var sel = $('<ul>' + fnGetSafeValue(window.external.fnAddContactGetGroupsHTML()) + '</ul>').find('.group_item_sel');
    return sel.length ? fnGetSafeValue(sel.attr('group_id')) : '8';
}

// The add-contact dialog on a user's profile (from the space window): who it is and the group
// the new contact goes to.
function fnAddContactShowProfile(profile_json) {
    try {
        var row = fnParseIdJSON(fnGetSafeValue(profile_json), ['user_id']);
        if (!row || typeof row != 'object' || !fnGetSafeValue(row.user_id)) return;
        var id = fnGetSafeValue(row.user_id), nick = fnGetSafeValue(row.reg_nickname) || id;
        fnCloseInlineDlg();
        $('#inline_dlg_box').html('<div id="dlg_addcontact" class="inline_dlg"><div class="inline_dlg_title">' +
            fnHtmlEscape(T('p_TEXT_CONTACT_PROFILE_TITLE')) + '</div><div class="memo_who"><img class="contact_portrait" src="' +
            fnPortraitSrc(window.external.fnGetPortraitFile(id)) + '"/><span class="memo_nick">' + fnHtmlEscape(nick) +
            '</span><span class="ac_id">' + fnHtmlEscape(id) + '</span></div><div class="ac_groups_title">' +
            fnHtmlEscape(T('p_TEXT_ADD_CONTACT_TITLE')) + '</div><ul id="ac_groups" class="ac_groups">' +
            fnGetSafeValue(window.external.fnAddContactGetGroupsHTML()) + '</ul><div class="cfm_actions">' +
            '<button id="ac_cancel" class="plain_btn status">' + fnHtmlEscape(T('p_TEXT_HTML_MAIN_VALUE30')) +
            '</button><button id="ac_ok" class="primary_btn status">' + fnHtmlEscape(T('p_TEXT_SEARCHRESULT_PLUS_TIP')) +
            '</button></div></div>').show();
        $('#dlg_addcontact img.contact_portrait').bind('error', fnImgErrorContact);
        $('#ac_groups').delegate('.ac_group_item', 'click', function () {
            $('#ac_groups .ac_group_item').removeClass('group_item_sel');
            $(this).addClass('group_item_sel');
        });
        $('#ac_cancel').bind('click', fnCloseInlineDlg);
        $('#ac_ok').bind('click', function () {
            var sel = $('#ac_groups .group_item_sel');
            fnCloseInlineDlg();
            fnAddContactByProfile(row, sel.length ? fnGetSafeValue(sel.attr('group_id')) : '8');
        });
    } catch (e) { fnLogErr(e, 'fnAddContactShowProfile'); }
}

function fnAddContactsSubmitToServer(id_list, nickname, group_id, portrait_file) {
    var quiet = fnGetSafeValue(portrait_file) == NO_PROMPT_ADDCONTACT_RESULT, group = fnGetSafeValue(group_id) || '8';
    fnServiceCall('', 'url_addcontacts', { id_list: fnGetSafeValue(id_list), group_id: group }, function (reply) {
        window.external.fnAddContactsSucceed(fnDecipher(reply), fnGetSafeValueInt(group));
        // The program files the new contacts after this call returns: the rows
        // must not wait for it to say they are contacts.
        g_search.added = g_search.added || {};
        $.each(fnGetSafeValue(id_list).split(','), function (i, x) { g_search.added[$.trim(x)] = true; });
        if (!quiet) {
            fnPromptGlobalErr(T('p_TEXT_PROMPT_ADD_CONTACT_OK_TIP'), '0');
            if (g_search.rows.length) fnRenderSearchResult();
        }
    }, function (reply) {
        if (quiet || reply === null) return;
        fnPromptGlobalErr(T(reply === VALUE_ERR_EXCEED ? 'p_TEXT_CONTACT_MAX_CNT_REACHED' : 'p_TEXT_CONTACT_ADD_FAILED'), '0');
    });
}

// ---- locate ---------------------------------------------------------------------------------
function fnShowLocateContact() {
    try {
        $('#inline_dlg_box').html('<div id="dlg_locate" class="inline_dlg"><input id="locate_input" type="text" maxlength="32">' +
            '<ul id="locate_list" class="sr_list"></ul><a id="locate_exit" class="plain_btn status">' +
            fnHtmlEscape(T('p_TEXT_SEARCH_CROWD_VALUE_3')) + '</a></div>').show();
        $('#locate_exit').bind('click', fnCloseInlineDlg);
        $('#locate_input').bind('input', function () {
            var items = fnParseIdJSON(window.external.fnLocateContactsInputed(fnSanitizeNickname($(this).val())), ['m_n64ContactID']), html = '';
            if (fnIsArray(items)) for (var i = 0; i < items.length; i++) {
                html += '<li class="sr_item" user_id="' + fnHtmlEscape(items[i].m_n64ContactID) + '"><div class="sr_text"><div class="sr_nick">' +
                    fnHtmlEscape(items[i].m_strNickname) + '</div></div></li>';
            }
            $('#locate_list').html(html);
        }).focus();
        $('#locate_list').delegate('.sr_item', 'dblclick', function () { fnOpenContactChat($(this).attr('user_id')); });
    } catch (e) { fnLogErr(e, 'fnShowLocateContact'); }
}

// The contact menu leaves out its locating entries while the locate dialog or
// the recent contacts are shown.
function fnIsLocateRecentDlgOpen() {
    return $('#inline_dlg_box #dlg_locate').length > 0 && $('#inline_dlg_box').css('display') != 'none' || g_desktop.recent === true;
}

function fnContactDeleted(contact_id) {
    fnServiceCall('', 'url_delcontact', { contact_id: fnGetSafeValue(contact_id) });
}

// ---- groups ---------------------------------------------------------------------------------
function fnGroupNameDlg(title, placeholder, name, submit) {
    $('#inline_dlg_box').html('<div id="dlg_group" class="inline_dlg"><div class="inline_dlg_title">' + fnHtmlEscape(title) +
        '</div><input id="group_name" type="text" maxlength="16"><div id="group_name_err" class="dlg_err"></div>' +
        '<div class="cfm_actions"><button id="group_cancel" class="plain_btn status">' + fnHtmlEscape(T('p_TEXT_HTML_MAIN_VALUE30')) +
        '</button><button id="group_ok" class="primary_btn status">确定</button></div></div>').show();
    $('#group_name').attr('placeholder', placeholder).val(name).focus();
    $('#group_cancel').bind('click', fnCloseInlineDlg);
    function go() {
        var v = $.trim(fnGetSafeValue($('#group_name').val()));
        if (!v) { $('#group_name_err').text(placeholder); return; }
        var err = submit(v);
        if (err) $('#group_name_err').text(err); else fnCloseInlineDlg();
    }
    $('#group_ok').bind('click', go);
    $('#group_name').bind('keydown', function (e) { if (e.which == KEY_CODE_ENTER) go(); });
}

function fnCreateGroup() {
    fnGroupNameDlg(T('p_TEXT_CREATE_GROUP_VALUE_0'), T('p_TEXT_CREATE_GROUP_VALUE_1'), '', function (name) {
        return window.external.fnCreateGroupSubmit(name) ? '' : T('p_TEXT_CREATE_GROUP_VALUE_2');
    });
}

function fnRenameGroup(group_id, name) {
    var id = fnGetSafeValueInt(group_id);
    fnGroupNameDlg(T('p_TEXT_RENAME_GROUP_VALUE_0') + fnGetSafeValue(name), T('p_TEXT_RENAME_GROUP_VALUE_1'), fnGetSafeValue(name),
        function (v) { return window.external.fnRenameGroupSubmit(v, id) ? '' : T('p_TEXT_RENAME_GROUP_VALUE_2'); });
}

function fnConfigGroupMembers(group_id, group_name, members_json) {
    try {
        var id = fnGetSafeValueInt(group_id), members = fnSafeParseJSON(fnGetSafeValue(members_json)) || [];
        var all = fnParseIdJSON(window.external.fnGetAllContactsJSON(), ['m_n64ContactID']) || [], html = '';
        for (var i = 0; i < all.length; i++) {
            var cid = fnGetSafeValue(all[i].m_n64ContactID), on = $.inArray(cid, members) >= 0;
            html += '<li><label class="check"><input type="checkbox" value="' + fnHtmlEscape(cid) + '"' + (on ? ' checked' : '') +
                '><span>' + fnHtmlEscape(all[i].m_strNickname) + '</span></label></li>';
        }
        $('#inline_dlg_box').html('<div id="dlg_group_members" class="inline_dlg"><div class="inline_dlg_title">' +
            fnHtmlEscape(T('p_TEXT_CONFIG_GROUP_MEMBERS_VALUE_0') + fnGetSafeValue(group_name)) + '</div><ul id="group_members" class="member_list">' +
            html + '</ul><div class="cfm_actions"><button id="members_cancel" class="plain_btn status">' +
            fnHtmlEscape(T('p_TEXT_HTML_MAIN_VALUE30')) + '</button><button id="members_ok" class="primary_btn status">确定</button></div></div>').show();
        $('#members_cancel').bind('click', function () { fnCloseInlineDlg(); window.external.fnGroupMembersConfigCanceled(); });
        $('#members_ok').bind('click', function () {
            var ids = [];
            $('#group_members input:checked').each(function () { ids.push(this.value); });
            fnCloseInlineDlg();
            window.external.fnGroupMembersChanged(JSON.stringify(ids), id);
        });
    } catch (e) { fnLogErr(e, 'fnConfigGroupMembers'); }
}

function fnConfigGroup(group_id, name, hide, screen) {
    try {
        var id = fnGetSafeValueInt(group_id);
        function box(box_id, on, text) {
            return '<li><label class="check"><input type="checkbox" id="' + box_id + '"' + (on ? ' checked' : '') + '><span>' +
                fnHtmlEscape(text) + '</span></label></li>';
        }
        $('#inline_dlg_box').html('<div id="dlg_group_config" class="inline_dlg"><div class="inline_dlg_title">' +
            fnHtmlEscape(T('p_TEXT_CONFIG_GROUP_VALUE_0') + fnGetSafeValue(name)) + '</div><ul class="member_list">' +
            box('group_hideto', fnGetSafeValueInt(hide), T('p_TEXT_CONFIG_GROUP_VALUE_1')) +
            box('group_screento', fnGetSafeValueInt(screen), T('p_TEXT_CONFIG_GROUP_VALUE_2')) +
            '</ul><div class="cfm_actions"><button id="group_config_cancel" class="plain_btn status">' +
            fnHtmlEscape(T('p_TEXT_HTML_MAIN_VALUE30')) + '</button><button id="group_config_ok" class="primary_btn status">确定</button></div></div>').show();
        $('#group_config_cancel').bind('click', fnCloseInlineDlg);
        $('#group_config_ok').bind('click', function () {
            var hideto = $('#group_hideto').is(':checked') ? 1 : 0, screento = $('#group_screento').is(':checked') ? 1 : 0;
            fnCloseInlineDlg();
            window.external.fnConfigGroupSubmit(hideto, screento, id);
        });
    } catch (e) { fnLogErr(e, 'fnConfigGroup'); }
}

// ---- Per-contact flags and the memo ----------------------------------------------------
// The program has changed the flag in the contact record; the page shows it and tells the service.
function fnSetDesktopContactFlags(contact_id, flags) {
    var it = fnDesktopItem(contact_id);
    if (!it) return;
    for (var k in flags) if (flags.hasOwnProperty(k)) it[k] = flags[k];
    fnRenderDesktop();
}
function fnUpdateContactHideToPeerFlag(b_hidetopeer, contact_id) {
    try {
        var flag = fnGetSafeValueInt(b_hidetopeer) ? 1 : 0;
        fnSetDesktopContactFlags(contact_id, flag ? { m_bHideToPeer: 1, m_bShowToPeer: 0 } : { m_bHideToPeer: 0 });
        fnUpdateHideToPeerToServer(contact_id, flag);
    } catch (e) { fnLogErr(e, 'fnUpdateContactHideToPeerFlag'); }
}
function fnUpdateContactShowToPeerFlag(b_showtopeer, contact_id) {
    try {
        var flag = fnGetSafeValueInt(b_showtopeer) ? 1 : 0;
        fnSetDesktopContactFlags(contact_id, { m_bShowToPeer: flag, m_bHideToPeer: 0 });
        fnUpdateShowToPeerToServer(contact_id, flag);
    } catch (e) { fnLogErr(e, 'fnUpdateContactShowToPeerFlag'); }
}
function fnUpdateContactScreenToPeerFlag(b_screentopeer, contact_id) {
    try {
        var flag = fnGetSafeValueInt(b_screentopeer) ? 1 : 0;
        fnSetDesktopContactFlags(contact_id, { m_bScreenToPeer: flag });
        fnUpdateScreenToPeerToServer(contact_id, flag);
    } catch (e) { fnLogErr(e, 'fnUpdateContactScreenToPeerFlag'); }
}
function fnUpdateHideToPeerToServer(contact_id, flag) {
    fnServiceCall('', 'url_updatehidetopeer', { contact_id: fnGetSafeValue(contact_id), flag: flag });
}
function fnUpdateShowToPeerToServer(contact_id, flag) {
    fnServiceCall('', 'url_updateshowtopeer', { contact_id: fnGetSafeValue(contact_id), flag: flag });
}
function fnUpdateScreenToPeerToServer(contact_id, flag) {
    fnServiceCall('', 'url_updatescreentopeer', { contact_id: fnGetSafeValue(contact_id), flag: flag });
}
// Dropped while an earlier one is on its way.
function fnUpdateCareOnlineToServer(contact_id, flag) {
    try {
        fnServiceCall('careonline', 'url_updatecareonline',
                      { contact_id: fnGetSafeValue(contact_id), flag: fnGetSafeValueInt(flag) ? 1 : 0 });
    } catch (e) { fnLogErr(e, 'fnUpdateCareOnlineToServer'); }
}

function fnMemoEdit(contact_id, nickname, portrait_file, memo) {
    try {
        var id = fnGetSafeValue(contact_id), old = fnGetSafeValue(memo);
        $('#inline_dlg_box').html('<div id="dlg_memo" class="inline_dlg"><div class="inline_dlg_title">' +
            fnHtmlEscape(T('p_TEXT_EDIT_MEMO_TITLE')) + '</div><div class="memo_who"><img class="contact_portrait" src="' +
            f0(fnPortraitSrc(portrait_file)) + '"/><span class="memo_nick">' + fnHtmlEscape(nickname) + '</span></div>' +
            '<input id="memo_text" type="text" maxlength="64"><div class="cfm_actions"><button id="memo_cancel" class="plain_btn status">' +
            fnHtmlEscape(T('p_TEXT_HTML_MAIN_VALUE30')) + '</button><button id="memo_ok" class="primary_btn status">确定</button></div></div>').show();
        $('#dlg_memo img.contact_portrait').bind('error', fnImgErrorContact);
        $('#memo_text').val(old).focus();
        $('#memo_cancel').bind('click', fnCloseInlineDlg);
        function go() {
            var v = fnGetSafeValue($('#memo_text').val());
            fnCloseInlineDlg();
            if (v !== old) fnMemoEditSubmit(id, v);
        }
        $('#memo_ok').bind('click', go);
        $('#memo_text').bind('keydown', function (e) { if (e.which == KEY_CODE_ENTER) go(); });
    } catch (e) { fnLogErr(e, 'fnMemoEdit'); }
}
// Several may run; the program keeps the memo only once the service took it.
function fnMemoEditSubmit(contact_id, memo) {
    fnServiceCall('', 'url_updatememo', { contact_id: contact_id, memo: memo }, function () {
        window.external.fnUpdateContactMemo(memo, contact_id);
    });
}

// One call at a time, in order: a change made while an earlier one is on its way waits for it
// instead of being dropped (the service would miss it until the next login). The answer is not read.
var g_groups_reports = [];
function fnUpdateGroupsChangedToServer(contact_ids, group_id, groups_json, type) {
    g_groups_reports.push({ contact_ids: fnGetSafeValue(contact_ids), group_id: fnGetSafeValue(group_id),
        groups_json: fnGetSafeValue(groups_json), type: fnGetSafeValue(type) });
    if (g_groups_reports.length == 1) fnSendGroupsReport();
}
function fnSendGroupsReport() {
    if (!g_groups_reports.length) return;
    function next() { g_groups_reports.shift(); fnSendGroupsReport(); }
    if (!fnServiceCall('', 'url_groupschanged', g_groups_reports[0], next, next)) g_groups_reports = [];
}

// ---- messages through the web service ---------------------------------------------------
// Texts for mobile clients and messages to unreachable users wait for the one before them
// instead of being dropped: the sender's window already shows them as sent.
var g_mob_sends = [];
var g_stranger_msgs = [];
var g_mob_fetch = { running: false, again: false };

function fnSendQueued(queue, url_param) {
    if (!queue.length) return;
    function next() { queue.shift(); fnSendQueued(queue, url_param); }
    if (!fnServiceCall('', url_param, queue[0], next, next)) queue.length = 0;
}

function fnSendMobMsgToServer(contact_id, message) {
    try {
        var id = fnGetSafeValue(contact_id);
        if (id === '') return;
        g_mob_sends.push({ contact_id: id, message: fnGetSafeValue(message) });
        if (g_mob_sends.length == 1) fnSendQueued(g_mob_sends, 'url_sendmobmsg');
    } catch (e) { fnLogErr(e, 'fnSendMobMsgToServer'); }
}

function fnGetMobMsgsFromServer() {
    try {
        // A notice during a fetch may name messages the running fetch does not bring: one more follows.
        if (g_mob_fetch.running) { g_mob_fetch.again = true; return; }
        g_mob_fetch.running = true;
        g_mob_fetch.again = false;
        function done() {
            g_mob_fetch.running = false;
            if (g_mob_fetch.again) fnGetMobMsgsFromServer();
        }
        var sent = fnServiceCall('', 'url_getmobmsgs', {}, function (reply) {
            window.external.fnMobMsgsGottenFromServer(fnDecipher(reply));
            done();
        }, done);
        if (!sent) g_mob_fetch.running = false;
    } catch (e) { g_mob_fetch.running = false; fnLogErr(e, 'fnGetMobMsgsFromServer'); }
}

function fnSendStrangerOfflineMessage(contact_id, crowd_id, crowd_name, crowd_portrait, msg_type, message) {
    try {
        var id = fnGetSafeValue(contact_id);
        if (id === '') return;
        g_stranger_msgs.push({ contact_id: id, crowd_id: fnGetSafeValue(crowd_id), crowd_name: fnGetSafeValue(crowd_name),
            crowd_portrait: fnGetSafeValue(crowd_portrait), msg_type: fnGetSafeValue(msg_type),
            message: fnGetSafeValue(message) });
        if (g_stranger_msgs.length == 1) fnSendQueued(g_stranger_msgs, 'url_sendstrangerofflinemessage');
    } catch (e) { fnLogErr(e, 'fnSendStrangerOfflineMessage'); }
}

// ---- portraits that changed on disk ----------------------------------------------------
// The program hands over a fresh copy of the new portrait so that no cached picture of the old
// path stays shown; the copy is deleted once every image has read it.
function fnShowPortraitCopy(images, portrait_file) {
    var path = fnGetSafeValue(portrait_file);
    if (!path) return;
    setTimeout(function () {
        try {
            var imgs = images(), left = imgs.length;
            if (!left) { window.external.fnDelTempImgFile(path); return; }
            imgs.each(function () {
                var img = $(this);
                img.unbind('load.copy error.copy').bind('load.copy error.copy', function () {
                    img.unbind('load.copy error.copy');
                    if (--left == 0) window.external.fnDelTempImgFile(path);
                });
                img.attr('src', fnLocalFileUrl(path));
            });
        } catch (e) { fnLogErr(e, 'fnShowPortraitCopy'); }
    }, 1000);
}

function fnUpdateContactPortraitWithTempFile(contact_id, portrait_file) {
    try {
        var id = fnGetSafeValue(contact_id);
        if (id === '') return;
        fnShowPortraitCopy(function () {
            return $('.contact_item[contact_id="' + fnHtmlEscape(id) + '"] img.contact_portrait').add(
                $('.sr_item[user_id="' + fnHtmlEscape(id) + '"] img.sr_portrait'));
        }, portrait_file);
    } catch (e) { fnLogErr(e, 'fnUpdateContactPortraitWithTempFile'); }
}

function fnUpdateCrowdPortraitWithTempFile(crowd_id, portrait_file) {
    try {
        var id = fnGetSafeValue(crowd_id);
        if (id === '') return;
        fnShowPortraitCopy(function () {
            return $('.crowd_item[crowd_id="' + fnHtmlEscape(id) + '"] img.crowd_portrait');
        }, portrait_file);
    } catch (e) { fnLogErr(e, 'fnUpdateCrowdPortraitWithTempFile'); }
}

// ---- functions of the crowd and gift views ----------------------------------------------
// crowds.js and gifts.js define them again; these keep the program's calls landing where
// login.js runs alone.
function fnAccountRefresh() {}
function fnAppendCrowdSearchResult(result_json) {}
function fnConfigCrowd(crowd_id, name, attend_type, question, answer, notice) {}
function fnCreateCrowd(category_html) {}
function fnCrowdDelMemberSubmitToServer(crowd_id, admin_id, member_id, b_datafetched) {}
function fnCrowdDismissSubmitToServer(crowd_id, b_datafetched) {}
function fnDlgGiftsBox(server_time, gifts_json, b_promptnewgift) {}
function fnDlgSearchCrowdInit(category_html) {}
function fnDlgSendGifts(coin_cnt, contact_id) {}
function fnDlgStarApply(coin_cnt, cur_validdate, server_time) {}
function fnGetCrowdAdminCommData(crowd_id, crowd_name, crowd_portrait, crowd_fs_domain, owner_id, words) {}
function fnGetCrowdDataFromServer(crowd_id) {}
function fnGiftsSenderProfileFetched(profile_json) {}
function fnIsGiftsBoxOpenning() { return false; }
// ---- own profile ----------------------------------------------------------------------
var g_baseinfo = null;

function fnBaseInfoValues() {
    return {
        nickname: fnSanitizeNickname($.trim(fnGetSafeValue($('#bi_nickname').val()))),
        gender: fnGetSafeValueInt($('input[name=bi_gender]:checked').val()),
        born_year: fnGetSafeValueInt($('#bi_year').val()), born_month: fnGetSafeValueInt($('#bi_month').val()),
        born_day: fnGetSafeValueInt($('#bi_day').val()), area: fnGetSafeValueInt($('#bi_area').val()),
        city: fnGetSafeValueInt($('#bi_city').val()), portrait_setted: g_baseinfo.portrait_setted
    };
}

function fnBaseInfoShowPortrait() {
    var img = $('#bi_portrait');
    img.attr('src', g_baseinfo.portrait_setted && g_baseinfo.portrait_file ? fnLocalFileUrl(g_baseinfo.portrait_file) : IMG_DEFAULT_PORTRAIT);
}

function fnSetupBaseInfo(portrait_file, portrait_existed, portrait_setted, self_id, nickname, gender, years_html,
                         months_html, days_html, areas_html, cityes_html, b_initmode) {
    try {
        fnCheckArguments(12, arguments.length, 'fnSetupBaseInfo');
        fnHideHoverInfo();
        fnCloseInlineDlg();
        var shown = fnGetSafeValue(portrait_existed) == '1' ? fnGetSafeValue(portrait_file) : '';
        g_baseinfo = { init: fnGetSafeValue(b_initmode) == '1', portrait_file: shown,
            portrait_setted: fnGetSafeValueInt(portrait_setted) ? 1 : 0, picked: false };
        var esc = fnHtmlEscape, id = fnGetSafeValue(self_id);
        $('#inline_dlg_box').html('<div id="dlg_baseinfo" class="inline_dlg">' +
            '<div class="inline_dlg_title">' + esc(T('p_TEXT_BASEINFO_VALUE1')) + '<a id="bi_selfid" class="link status" title="' +
            esc(T('p_TEXT_BASEINFO_VALUE0')) + '">' + esc(id) + '</a></div>' +
            '<div class="bi_top"><div class="bi_portrait_box"><img id="bi_portrait" class="bi_portrait" title="' +
            esc(T('p_TEXT_BASEINFO_VALUE13')) + '"/></div><div class="bi_sources">' +
            '<a id="bi_from_file" class="link status">' + esc(T('p_TEXT_BASEINFO_VALUE2')) + '</a>' +
            '<a id="bi_from_camera" class="link status">' + esc(T('p_TEXT_BASEINFO_VALUE3')) + '</a>' +
            '<a id="bi_default" class="link status">' + esc(T('p_TEXT_BASEINFO_VALUE4')) + '</a></div></div>' +
            '<table class="bi_form"><tr><td class="bi_label">' + esc(T('p_TEXT_BASEINFO_VALUE9')) +
            '</td><td><input id="bi_nickname" type="text" maxlength="16"></td></tr>' +
            '<tr><td class="bi_label">' + esc(T('p_TEXT_BASEINFO_VALUE10')) + '</td><td id="bi_gender_box">' +
            '<label><input type="radio" name="bi_gender" value="2">' + esc(T('p_TEXT_BASEINFO_VALUE5')) + '</label>' +
            '<label><input type="radio" name="bi_gender" value="1">' + esc(T('p_TEXT_BASEINFO_VALUE6')) + '</label></td></tr>' +
            '<tr><td class="bi_label">' + esc(T('p_TEXT_BASEINFO_VALUE11')) + '</td><td><select id="bi_year"></select>' +
            '<select id="bi_month"></select><select id="bi_day"></select></td></tr>' +
            '<tr><td class="bi_label">' + esc(T('p_TEXT_BASEINFO_VALUE12')) + '</td><td><select id="bi_area"></select>' +
            '<select id="bi_city"></select></td></tr></table>' +
            '<a id="bi_more" class="link status bi_more">' + esc(T('p_TEXT_BASEINFO_VALUE8')) + '</a>' +
            '<div id="bi_err" class="dlg_err"></div><div class="cfm_actions">' +
            '<button id="bi_cancel" class="plain_btn status">' + esc(T('p_TEXT_HTML_MAIN_VALUE30')) + '</button>' +
            '<button id="bi_ok" class="primary_btn status">确定</button></div></div>').show();
        $('#bi_year').html(fnGetSafeValue(years_html));
        $('#bi_month').html(fnGetSafeValue(months_html));
        $('#bi_day').html(fnGetSafeValue(days_html));
        $('#bi_area').html(fnGetSafeValue(areas_html));
        $('#bi_city').html(fnGetSafeValue(cityes_html)).toggle(fnGetSafeValue(cityes_html) !== '');
        $('#bi_nickname').val(fnGetSafeValue(nickname));
        $('input[name=bi_gender][value="' + fnGetSafeValueInt(gender) + '"]').attr('checked', 'checked');
        // The copy we were given goes once it shows.
        var given = fnGetSafeValue(portrait_file);
        $('#bi_portrait').bind('error', function () { this.src = IMG_DEFAULT_PORTRAIT; })
            .bind('load.temp error.temp', function () {
                $(this).unbind('load.temp error.temp');
                if (given) window.external.fnDelTempImgFile(given);
            });
        fnBaseInfoShowPortrait();
        if (!shown && given) window.external.fnDelTempImgFile(given);
        g_baseinfo.old = fnBaseInfoValues();
        $('#bi_area').bind('change', function () {
            var html = fnGetSafeValue(window.external.fnGetCitySelectOptionsHTMLbyAreaID(fnGetSafeValueInt($(this).val()), 1));
            $('#bi_city').html(html).toggle(html !== '');
        });
        function pick() {
            var path = fnGetSafeValue(window.external.fnCreatePortraitBrowseImg());
            if (!path) return;
            g_baseinfo.portrait_file = path;
            g_baseinfo.portrait_setted = 1;
            g_baseinfo.picked = true;
            $('#bi_portrait').unbind('load.temp error.temp');
            fnBaseInfoShowPortrait();
        }
        $('#bi_from_file').bind('click', pick);
        $('#bi_from_camera').bind('click', fnOpenPortraitCamera);
        $('#bi_portrait').bind('dblclick', pick);
        $('#bi_default').bind('click', function () {
            g_baseinfo.portrait_setted = 0;
            g_baseinfo.picked = false;
            fnBaseInfoShowPortrait();
        });
        $('#bi_selfid').bind('click', function () { window.external.fnRemoteTextCopy(id); });
        $('#bi_more').bind('click', function () { window.external.fnVisitContactHomepage(id); });
        $('#bi_cancel').bind('click', function () {
            if (g_baseinfo.init) window.external.fnInitBaseInfoCancel(); else fnCloseInlineDlg();
        });
        $('#bi_ok').bind('click', fnUpdateBaseInfoToServer);
        $('#dlg_baseinfo').delegate('input, select', 'change input', function () {
            $(this).closest('.bi_missing').removeClass('bi_missing');
            $(this).removeClass('bi_missing');
        });
        $('#bi_nickname').focus();
    } catch (e) { fnLogErr(e, 'fnSetupBaseInfo'); }
}

// What the first set-up needs before the list shows: a nickname, a gender,
// a full birthday and a region.
function fnBaseInfoMissing(v) {
    var missing = [];
    if (!v.nickname) missing.push('#bi_nickname');
    if (!v.gender) missing.push('#bi_gender_box');
    if (!v.born_year) missing.push('#bi_year');
    if (!v.born_month) missing.push('#bi_month');
    if (!v.born_day) missing.push('#bi_day');
    if (!v.area) missing.push('#bi_area');
    return missing;
}

function fnUpdateBaseInfoToServer() {
    var v = fnBaseInfoValues(), old = g_baseinfo.old;
    $('#dlg_baseinfo .bi_missing').removeClass('bi_missing');
    var missing = fnBaseInfoMissing(v);
    if (missing.length && (g_baseinfo.init || !v.nickname)) {
        $(missing.join(',')).addClass('bi_missing');
        return;
    }
    var changed = g_baseinfo.picked;
    for (var k in v) if (v.hasOwnProperty(k) && v[k] !== old[k]) changed = true;
    if (!changed && !g_baseinfo.init) { fnCloseInlineDlg(); return; }
    var init = g_baseinfo.init ? 1 : 0, file = g_baseinfo.portrait_file;
    $('#bi_ok').attr('disabled', 'disabled');
    fnServiceCall('updatebaseinfo', 'url_updatebaseinfo', v, function () {
        fnCloseInlineDlg();
        $('#self_nickname').text(v.nickname || g_session.self_id);
        window.external.fnBaseInfoSetted(file, v.portrait_setted, v.nickname, v.gender, v.born_year, v.born_month,
            v.born_day, v.area, v.city, init);
    }, function () {
        $('#bi_ok').removeAttr('disabled');
        $('#bi_err').text(T('p_TEXT_NETWORK_ERR'));
    });
}

// ---- options ----------------------------------------------------------------------------
// Values the program keeps: who may add me (0 accept, 1 ask by message, 3 ask a question,
// 2 refuse), who sees my profile (0 anyone, 1 contacts, 2 nobody), the idle time
// (n: 15·(n+1) minutes, 9 never) and the idle status (3 away, 1 invisible, 2 busy).
var OPT_IDLE_NEVER = 9;

function fnOptSelect(id, choices, value) {
    var html = '<select id="' + id + '">';
    for (var i = 0; i < choices.length; i++)
        html += '<option value="' + choices[i][0] + '"' + (String(choices[i][0]) === String(value) ? ' selected="selected"' : '') +
            '>' + fnHtmlEscape(choices[i][1]) + '</option>';
    return html + '</select>';
}

function fnOptCheck(id, text_name, value) {
    return '<label class="opt_check"><input id="' + id + '" type="checkbox"' + (fnGetSafeValueInt(value) ? ' checked="checked"' : '') +
        '>' + fnHtmlEscape(T(text_name)) + '</label>';
}

function fnSetupOptions(b_promptquickreplymsg, addcontact_type, addcontact_question, addcontact_answer, idle_minutes,
                        idle_switchstatus, autoreply_msg, openscope, quickreply_msg, b_msgsound, b_classicchatui,
                        b_classicchattime, b_alwaystopmost, b_minlock, b_autohidenav, b_videofullsize) {
    try {
        fnCheckArguments(16, arguments.length, 'fnSetupOptions');
        var quick = fnGetSafeValue(b_promptquickreplymsg) == '1';
        if (quick && $('#dlg_options').length) { $('#opt_quickreply').focus(); return; }
        fnHideHoverInfo();
        fnCloseInlineDlg();
        var idle = [];
        for (var n = 0; n < OPT_IDLE_NEVER; n++) idle.push([n, n == 0 ? T('p_TEXT_OPTIONS_VALUE_11') : n == 1 ? T('p_TEXT_OPTIONS_VALUE_12') : (15 * (n + 1)) + '分钟']);
        idle.push([OPT_IDLE_NEVER, T('p_TEXT_OPTIONS_VALUE_13')]);
        // A stored time outside the list stays as it is unless the user picks another.
        var idle_now = fnGetSafeValueInt(idle_minutes);
        if (idle_now < 0 || idle_now > OPT_IDLE_NEVER) idle.push([idle_now, (15 * (idle_now + 1)) + '分钟']);
        var esc = fnHtmlEscape;
        $('#inline_dlg_box').html('<div id="dlg_options" class="inline_dlg">' +
            '<div class="inline_dlg_title">' + esc(T('p_TEXT_OPTIONS_VALUE_0')) + '</div><div class="opt_body">' +
            '<div class="opt_section">' + esc(T('p_TEXT_OPTIONS_VALUE_1')) + '</div>' +
            '<div class="opt_row"><span class="opt_label">' + esc(T('p_TEXT_OPTIONS_VALUE_2')) + '</span>' +
            fnOptSelect('opt_addcontact_type', [[0, T('p_TEXT_OPTIONS_VALUE_3')], [1, T('p_TEXT_OPTIONS_VALUE_4')],
                [3, T('p_TEXT_OPTIONS_VALUE_5')], [2, T('p_TEXT_OPTIONS_VALUE_6')]], fnGetSafeValueInt(addcontact_type)) + '</div>' +
            '<div id="opt_qa"><div class="opt_row"><span class="opt_label">' + esc(T('p_TEXT_OPTIONS_VALUE_7')) +
            '</span><input id="opt_question" type="text" maxlength="64"></div><div class="opt_row"><span class="opt_label">' +
            esc(T('p_TEXT_OPTIONS_VALUE_8')) + '</span><input id="opt_answer" type="text" maxlength="64"></div></div>' +
            '<div class="opt_section">' + esc(T('p_TEXT_OPTIONS_VALUE_21')) + '</div><div class="opt_row">' +
            fnOptSelect('opt_openscope', [[0, T('p_TEXT_OPTIONS_VALUE_22')], [1, T('p_TEXT_OPTIONS_VALUE_23')],
                [2, T('p_TEXT_OPTIONS_VALUE_24')]], fnGetSafeValueInt(openscope)) + '</div>' +
            '<div class="opt_section">' + esc(T('p_TEXT_OPTIONS_VALUE_9')) + '</div>' +
            '<div class="opt_row"><span class="opt_label">' + esc(T('p_TEXT_OPTIONS_VALUE_10')) + '</span>' +
            fnOptSelect('opt_idle_minutes', idle, fnGetSafeValueInt(idle_minutes)) + '</div>' +
            '<div class="opt_row"><span class="opt_label">' + esc(T('p_TEXT_OPTIONS_VALUE_17')) + '</span>' +
            fnOptSelect('opt_idle_switchstatus', [[3, T('p_TEXT_OPTIONS_VALUE_18')], [1, T('p_TEXT_OPTIONS_VALUE_19')],
                [2, T('p_TEXT_OPTIONS_VALUE_34')]], fnGetSafeValueInt(idle_switchstatus) == 1 || fnGetSafeValueInt(idle_switchstatus) == 3 ?
                fnGetSafeValueInt(idle_switchstatus) : 2) + '</div>' +
            '<div class="opt_section">' + esc(T('p_TEXT_OPTIONS_VALUE_20')) + '</div>' +
            '<textarea id="opt_autoreply" maxlength="400"></textarea>' +
            '<div class="opt_section">' + esc(T('p_TEXT_OPTIONS_VALUE_30')) + '</div>' +
            '<textarea id="opt_quickreply" maxlength="400"></textarea>' +
            '<div class="opt_checks">' + fnOptCheck('opt_msgsound', 'p_TEXT_OPTIONS_VALUE_31', b_msgsound) +
            fnOptCheck('opt_minlock', 'p_TEXT_OPTIONS_VALUE_32', b_minlock) +
            fnOptCheck('opt_classicchatui', 'p_TEXT_OPTIONS_VALUE_33', b_classicchatui) +
            fnOptCheck('opt_classicchattime', 'p_TEXT_OPTIONS_VALUE_35', b_classicchattime) +
            fnOptCheck('opt_alwaystopmost', 'p_TEXT_OPTIONS_VALUE_36', b_alwaystopmost) +
            fnOptCheck('opt_autohidenav', 'p_TEXT_OPTIONS_VALUE_37', b_autohidenav) +
            fnOptCheck('opt_videofullsize', 'p_TEXT_OPTIONS_VALUE_38', b_videofullsize) + '</div></div>' +
            '<div class="cfm_actions"><button id="opt_cancel" class="plain_btn status">' + esc(T('p_TEXT_HTML_MAIN_VALUE30')) +
            '</button><button id="opt_ok" class="primary_btn status">确定</button></div></div>').show();
        $('#opt_question').val(fnGetSafeValue(addcontact_question));
        $('#opt_answer').val(fnGetSafeValue(addcontact_answer));
        $('#opt_autoreply').val(fnGetSafeValue(autoreply_msg));
        $('#opt_quickreply').val(fnGetSafeValue(quickreply_msg)).attr('placeholder', T('p_TEXT_OPTIONS_QUICKREPLY_TIP'));
        function qa() { $('#opt_qa').toggle($('#opt_addcontact_type').val() == '3'); }
        qa();
        $('#opt_addcontact_type').bind('change', qa);
        var old_privacy = fnOptionsPrivacy();
        $('#opt_cancel').bind('click', fnCloseInlineDlg);
        $('#opt_ok').bind('click', function () { fnOptionsSubmitToServer(old_privacy); });
        if (quick) $('#opt_quickreply').focus();
    } catch (e) { fnLogErr(e, 'fnSetupOptions'); }
}

function fnOptionsPrivacy() {
    return { addcontact_type: fnGetSafeValueInt($('#opt_addcontact_type').val()),
        addcontact_question: fnGetSafeValue($('#opt_question').val()), addcontact_answer: fnGetSafeValue($('#opt_answer').val()),
        openscope: fnGetSafeValueInt($('#opt_openscope').val()) };
}

function fnOptionsSubmitToServer(old_privacy) {
    var p = fnOptionsPrivacy();
    function flag(id) { return $('#' + id).is(':checked') ? 1 : 0; }
    window.external.fnOptionsChanged(p.addcontact_type, p.addcontact_question, p.addcontact_answer,
        fnGetSafeValueInt($('#opt_idle_minutes').val()), fnGetSafeValueInt($('#opt_idle_switchstatus').val()),
        fnGetSafeValue($('#opt_autoreply').val()).substring(0, 400), p.openscope,
        fnGetSafeValue($('#opt_quickreply').val()).substring(0, 400), flag('opt_msgsound'), flag('opt_classicchatui'),
        flag('opt_classicchattime'), flag('opt_alwaystopmost'), flag('opt_minlock'), flag('opt_autohidenav'),
        flag('opt_videofullsize'));
    var changed = false;
    for (var k in p) if (p.hasOwnProperty(k) && p[k] !== old_privacy[k]) changed = true;
    // The privacy part reaches the service at once: others ask for it before the exit report.
    if (changed) fnServiceCall('', 'url_updateoptions', p);
    fnCloseInlineDlg();
}

// ---- Audio and video set-up ----
// The program lays its camera preview (240 x 180 at 16, 35) and level meter
// (239 x 32 at 16, 307) over this panel; the panel keeps those places free.

var g_avTimers = [];
var g_avSpeakerRepeat = null;

function fnAVClearTimers() {
    for (var i = 0; i < g_avTimers.length; i++) clearTimeout(g_avTimers[i]);
    g_avTimers = [];
    if (g_avSpeakerRepeat) clearInterval(g_avSpeakerRepeat);
    g_avSpeakerRepeat = null;
}

function fnAVCameraChanged() { window.external.fnAVCameraChange($('#av_camera').val() || '', 0); }
function fnAVMicrophoneChanged() {
    var opt = $('#av_microphone option:selected');
    window.external.fnAVMicrophoneChange($('#av_microphone').val() || '', opt.text() || '');
}
function fnAVSpeakerChanged() { window.external.fnAVSpeakerChange($('#av_speaker').val() || ''); }

// The option lists come from the program with every name escaped; they are
// set through innerHTML, which never runs scripts.
function fnAVFillSelect(id, options_html) {
    var sel = document.getElementById(id);
    if (sel) sel.innerHTML = fnGetSafeValue(options_html);
}

function fnDlgAVSetup(camera_list, mic_list, speaker_list) {
    try {
        fnCloseAVSetupDlg();
        fnClosePortraitCamera();  // one camera preview at a time
        var speakerLabel = String(T('p_TEXT_AV_SETUP_VALUE_4')).split('&nbsp;')[0];
        var row = function (label, id, hint) {
            return '<div class="av_row"><label for="' + id + '">' + fnHtmlEscape(label) + '</label><select id="' + id +
                '"></select></div><div class="av_hint">' + fnHtmlEscape(hint) + '</div>';
        };
        $('body').append('<div id="av_setup_dlg" class="av_setup_dlg"><div class="av_title winmove">' + fnHtmlEscape(T('p_TEXT_AV_SETUP_VALUE_0')) +
            '<a id="av_setup_close" class="av_close" href="javascript:void(0)">×</a></div>' +
            '<div id="av_camera_area" class="av_area av_camera_area"><div id="av_camera_prompt" class="av_prompt"></div></div>' +
            '<div class="av_camera_rows">' + row(T('p_TEXT_AV_SETUP_VALUE_1'), 'av_camera', T('p_TEXT_AV_SETUP_VALUE_2')) +
            '<div class="av_row"><label for="av_microphone">' + fnHtmlEscape(T('p_TEXT_AV_SETUP_VALUE_3')) +
            '</label><select id="av_microphone"></select></div></div>' +
            '<div id="av_meter_area" class="av_area av_meter_area"></div>' +
            '<div class="av_speaker_rows"><div class="av_hint">' + fnHtmlEscape(T('p_TEXT_AV_SETUP_VALUE_5')) + '</div>' +
            row(speakerLabel, 'av_speaker', T('p_TEXT_AV_SETUP_VALUE_6')) + '</div>' +
            '<div class="cfm_actions av_actions"><button id="av_action_cancel" class="plain_btn status">' +
            fnHtmlEscape(T('p_TEXT_HTML_MAIN_VALUE30')) + '</button><button id="av_action_ok" class="primary_btn status">确定</button></div></div>');
        fnAVFillSelect('av_camera', camera_list);
        fnAVFillSelect('av_microphone', mic_list);
        fnAVFillSelect('av_speaker', speaker_list);
        $('#av_camera').bind('change', fnAVCameraChanged);
        $('#av_microphone').bind('change', fnAVMicrophoneChanged);
        $('#av_speaker').bind('change', fnAVSpeakerChanged);
        $('#av_setup_close, #av_action_cancel').bind('click', function () { fnCloseAVSetupDlg(); });
        g_avTimers.push(setTimeout(fnAVCameraChanged, 200));
        g_avTimers.push(setTimeout(fnAVMicrophoneChanged, 400));
        g_avTimers.push(setTimeout(function () {
            fnAVSpeakerChanged();
            g_avSpeakerRepeat = setInterval(fnAVSpeakerChanged, 2000);
        }, 600));
    } catch (e) { fnLogErr(e, 'fnDlgAVSetup'); }
}

// A camera preview that could not start: said where the picture would be
// (the program's screen is gone from there), or as a global error when no
// panel shows one.
function fnAVPreviewFailed(text) {
    var t = fnGetSafeValue(text);
    if (fnIsAVSetupDlgOpen()) $('#av_camera_prompt').text(t).show();
    else if (fnIsPortraitCameraOpen()) $('#bi_camera_prompt').text(t).show();
    else fnPromptGlobalErr(t, '0');
}

function fnIsAVSetupDlgOpen() { return $('#av_setup_dlg').length > 0; }

// ---- the portrait from the camera ----
// The program lays the preferred camera's preview over #bi_camera_area (216 x 248 at (28, 45)
// of the window); OK keeps its snapshot as the new portrait of the open profile form.
var g_biCameraTimer = null;

function fnIsPortraitCameraOpen() { return $('#bi_camera_dlg').length > 0; }

function fnOpenPortraitCamera() {
    try {
        fnClosePortraitCamera();
        var esc = fnHtmlEscape;
        $('body').append('<div id="bi_camera_dlg" class="av_setup_dlg bi_camera_dlg"><div class="av_title">' +
            esc(T('p_TEXT_BASEINFO_VALUE3')) + '<a id="bi_camera_close" class="av_close" href="javascript:void(0)">×</a></div>' +
            '<div id="bi_camera_area" class="av_area bi_camera_area"><div id="bi_camera_prompt" class="av_prompt"></div></div>' +
            '<div class="cfm_actions av_actions"><button id="bi_camera_cancel" class="plain_btn status">' +
            esc(T('p_TEXT_HTML_MAIN_VALUE30')) + '</button><button id="bi_camera_ok" class="primary_btn status">确定</button></div></div>');
        $('#bi_camera_close, #bi_camera_cancel').bind('click', function () { fnClosePortraitCamera(); });
        $('#bi_camera_ok').bind('click', fnPortraitCameraTake);
        g_biCameraTimer = setTimeout(function () {
            g_biCameraTimer = null;
            window.external.fnAVCameraChange('', 1);
        }, 100);
    } catch (e) { fnLogErr(e, 'fnOpenPortraitCamera'); }
}

// Without a picture the program answers nothing and the old portrait stays.
function fnPortraitCameraTake() {
    var path = fnGetSafeValue(window.external.fnSnapShot());
    fnClosePortraitCamera();
    if (!path || !g_baseinfo || !$('#dlg_baseinfo').length) return;
    g_baseinfo.portrait_file = path;
    g_baseinfo.portrait_setted = 1;
    g_baseinfo.picked = true;
    $('#bi_portrait').unbind('load.temp error.temp');
    fnBaseInfoShowPortrait();
}

function fnClosePortraitCamera() {
    if (g_biCameraTimer) clearTimeout(g_biCameraTimer);
    g_biCameraTimer = null;
    if (!fnIsPortraitCameraOpen()) return;
    $('#bi_camera_dlg').remove();
    window.external.fnAVExit();
}

// Closes the panel (cancel, the close mark, or the program after OK); the
// program then removes its screens.
function fnCloseAVSetupDlg() {
    fnClosePortraitCamera();  // the program closes both on hide-to-tray and exit
    if (!fnIsAVSetupDlgOpen()) return;
    fnAVClearTimers();
    $('#av_setup_dlg').remove();
    window.external.fnAVExit();
}

// ---- Lock cover ----

var g_lockClock = null;
var g_bLocked = false;

// The cover's clock shows the program's time of day, digit by digit.
function fnLockTick() {
    var d = new Date(), t = fnSafeParseJSON(fnGetSafeValue(window.external.fnGetCurTime()));
    function two(n) { return (n < 10 ? '0' : '') + n; }
    if (t && typeof t == 'object')
        $('#lock_clock').text(fnGetSafeValue(t.hour_0) + fnGetSafeValue(t.hour_1) + ':' +
                              fnGetSafeValue(t.minute_0) + fnGetSafeValue(t.minute_1));
    $('#lock_date').text(d.getFullYear() + '-' + two(d.getMonth() + 1) + '-' + two(d.getDate()));
}

function fnIsLocked() { return g_bLocked; }

function fnLock() {
    if (fnIsLocked()) return;
    $('#lock_pwd').val('');
    $('#lock_err').text('');
    fnLockTick();
    g_lockClock = setInterval(fnLockTick, 1000);
    g_bLocked = true;
    fnHideHoverInfo();
    $('#lock_cover').show();
    $('#lock_pwd').focus();
}

function fnUnlockSubmit() {
    var pwd = $('#lock_pwd').val();
    if (pwd === '') return;
    if (window.external.fnLockPwdVerify(pwd)) {
        clearInterval(g_lockClock);
        g_lockClock = null;
        $('#lock_pwd').val('');
        $('#lock_cover').hide();
        g_bLocked = false;
        return;
    }
    $('#lock_pwd').val('').focus();
    $('#lock_err').text(T('p_TEXT_UNLOCK_TIP'));
    $('#lock_cover').removeClass('shake');
    setTimeout(function () { $('#lock_cover').addClass('shake'); }, 0);
}
function fnShowCrowds(title, cur_page, crowds_json) {}
function fnUpdateMemberInnerNicknameToServer(crowd_id, nickname) {}
function fnUpdateNewGiftsFlagToServer(contact_id) {}

// ---- own status text ----------------------------------------------------------------------
var STATUS_INFO_MAX = 64;

// A double click edits the status text in place; Enter or leaving the field keeps it, Escape
// leaves it as it was. It reaches the service with the exit report.
function fnEditStatusInfo() {
    var box = $('#self_status_info');
    if (!g_session.logged_in || box.find('input').length) return;
    var old = box.text(), input = $('<input id="status_info_edit" type="text">').attr('maxlength', STATUS_INFO_MAX).val(old);
    box.empty().append(input);
    input.focus().select();
    var done = false;
    function finish(keep) {
        if (done) return;
        done = true;
        var v = keep ? fnSanitizeStatusInfo($.trim(fnGetSafeValue(input.val()))).substr(0, STATUS_INFO_MAX) : old;
        box.text(v);
        if (v !== old) window.external.fnUpdateStatusInfoLocal(v);
    }
    input.bind('keydown', function (e) {
        if (e.which == KEY_CODE_ENTER) finish(true);
        else if (e.which == KEY_CODE_ESC) finish(false);
    }).bind('blur', function () { finish(true); });
}

// ---- navigation ------------------------------------------------------------------------
var NAV_TITLES = ['p_TEXT_NAV_TITLE_GENERAL', 'p_TEXT_NAV_TITLE_INFO', 'p_TEXT_NAV_TITLE_SHOPPING', 'p_TEXT_NAV_TITLE_ENT',
    'p_TEXT_NAV_TITLE_LIFE', 'p_TEXT_NAV_TITLE_MOVIE', 'p_TEXT_NAV_TITLE_OTHERS'];

// A stored link list: a JSON array of {"name", "url"} objects or of [name, url] pairs; an entry
// without an address is left out.
function fnNavLinks(text) {
    var list = null, links = [];
    try { list = JSON.parse(fnGetSafeValue(text)); } catch (e) { list = null; }
    if (!fnIsArray(list)) return links;
    for (var i = 0; i < list.length; i++) {
        var x = list[i], name = '', url = '';
        if (fnIsArray(x)) { name = x[0]; url = x[1]; } else if (x && typeof x == 'object') { name = x.name || x.title; url = x.url; }
        url = $.trim(fnGetSafeValue(url));
        if (url) links.push({ name: fnGetSafeValue(name) || url, url: url });
    }
    return links;
}

// The navigation view: the links of one kind in the desktop's list, each opening in the browser.
function fnNavURLs(n) {
    try {
        var kind = fnGetSafeValueInt(n);
        if (kind < NUT_GENERAL || kind > NUT_OTHERS) return;
        var links = fnNavLinks(g_nav[kind]), html = [];
        g_desktop.items = [];
        g_desktop.crowds = null;
        g_desktop.recent = false;
        g_desktop.page = 0;
        g_desktop.title = T(NAV_TITLES[kind]);
        for (var i = 0; i < links.length; i++) {
            html.push('<div class="nav_item status" url="' + fnHtmlEscape(links[i].url) + '"><div class="nav_name">' +
                fnHtmlEscape(links[i].name) + '</div><div class="nav_url">' + fnHtmlEscape(links[i].url) + '</div></div>');
        }
        $('#desktop_title').text(g_desktop.title);
        $('#desktop_count').text(links.length ? String(links.length) : '');
        $('#desktop_list').html(html.join(''));
        $('#desktop_pager').hide();
    } catch (e) { fnLogErr(e, 'fnNavURLs'); }
}

// ---- page events ----------------------------------------------------------------------
function fnBindPage() {
    $('#lock_btn').bind('click', fnUnlockSubmit);
    $('#lock_pwd').bind('keydown', function (e) { if (e.keyCode === 13) fnUnlockSubmit(); });
    $('#login_btn').bind('click', fnLoginClick);
    $('#login_cancel').bind('click', fnLoginCancel);
    $('#login_user_id').bind('input', fnOnUserIdInput);
    $('#login_pwd').bind('input', function () { g_login.pwd_edited = true; });
    $('#login_user_id, #login_pwd').bind('keydown', function (e) {
        if (e.which == KEY_CODE_ENTER) fnLoginClick();
    });
    $('#login_users_toggle').bind('click', function () { if (g_login.state == 'idle') $('#login_users').toggle(); });
    $('#login_users').delegate('.login_user', 'click', function (e) {
        var id = $(this).attr('user_id');
        if ($(e.target).hasClass('login_user_del')) { window.external.fnDelUser(id); return; }
        fnSelectUser(fnFindUser(id));
    });
    // The offered id goes into the field and the offer is used up: the
    // clipboard is emptied, so the offer does not come back.
    $('#login_paste').bind('click', function () {
        $('#login_user_id').val($(this).attr('user_id'));
        window.external.fnEmptyClipboard();
        $(this).hide();
        fnOnUserIdInput();
        $('#login_pwd').focus();
    });
    $('#online_status').bind('click', function () { window.external.fnOnlineStatusPopupMenu(); });
    $('#self_portrait').bind('error', fnImgErrorLoginPortrait)
        .bind('dblclick', function () { window.external.fnSetupBaseinfo(); })
        .bind('contextmenu', function (e) { window.external.fnSelfPortraitRightClickPopupMenu(); return fnCancelDefaultClick(e); });
    $('#login_portrait').bind('error', fnImgErrorLoginPortrait);
    $('#desk_prev').bind('click', function () { fnDesktopTurn(-1); });
    $('#desk_next').bind('click', function () { fnDesktopTurn(1); });
    $('#desktop_list').bind('wheel', function (e) {
        var d = e.originalEvent ? e.originalEvent.deltaY : 0;
        if (d) fnDesktopTurn(d > 0 ? 1 : -1);
    });
    // Crowd items share the look of contacts; crowds.js opens their chats.
    $('#desktop_list').delegate('.contact_item:not(.crowd_item)', 'dblclick', function () {
        fnHideHoverInfo();
        fnOpenContactChat($(this).attr('contact_id'));
    }).delegate('.contact_item', 'contextmenu', function (e) {
        fnHideHoverInfo();
        window.external.fnRightClickPopupMenu(0, $(this).attr($(this).hasClass('crowd_item') ? 'crowd_id' : 'contact_id'));
        return fnCancelDefaultClick(e);
    }).delegate('.contact_item', 'mouseenter', function () {
        fnHoverItemEnter(this, fnShowHoverInfo);
    }).delegate('.contact_item', 'mouseleave', fnHoverItemLeave);
    $('#self_status_info').bind('dblclick', fnEditStatusInfo);
    $('#desktop_list').delegate('.nav_item', 'click', function () { window.external.fnNavUrlClick($(this).attr('url')); });
    $('#msg_notifiers').delegate('.msg_notifier', 'click', fnNotifierClick);
    $('#global_cfm_ok').bind('click', function () { fnGlobalCfmClose(true); });
    $('#global_cfm_cancel').bind('click', function () { fnGlobalCfmClose(false); });
    $('#global_err').bind('click', function () { $(this).hide(); });
    $(document).bind('contextmenu', function (e) {
        var t = $(e.target);
        if (t.is('input[type=text], input[type=password], textarea')) {
            g_paste_target = e.target;
            window.external.fnTextPastePopup(t.attr('pastetype_num') == '1');
        }
        return fnCancelDefaultClick(e);
    });
    fnStatusAndDrag();
    fnCancelDefault();
}

$(function () {
    try { fnBindPage(); } catch (e) { fnLogErr(e, 'fnBindPage'); }
});
