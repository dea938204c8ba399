// Crowds on the main page: the crowd lists of the desktop (views 3 and 4) and
// the web-service calls about crowds that the program and the dialogs ask
// for. Loaded after login.js, so these definitions replace its placeholders.

var g_crowds = { search_rows: [] };
var VALUE_CROWD_DISMISSED = 'D';

// The pager turns the crowd list while one is shown.
var g_fnDesktopTurnContacts = window.fnDesktopTurn;
window.fnDesktopTurn = function (step) {
    if (!g_desktop.crowds) return g_fnDesktopTurnContacts(step);
    var p = g_desktop.page + step, pages = Math.max(1, Math.ceil(g_desktop.crowds.length / CONTACTS_PER_PAGE));
    if (p < 0 || p >= pages) return;
    g_desktop.page = p;
    fnRenderCrowds();
};

function fnCrowdItemHtml(item) {
    var id = fnGetSafeValue(item.crowd_id);
    var name = fnGetSafeValue(item.crowd_name) || id;
    return '<div class="contact_item crowd_item" crowd_id="' + f0(id) + '">' +
        '<div class="contact_portrait_box"><img class="contact_portrait crowd_portrait" src="' +
        f0(fnLocalFileUrl(fnTranslateCrowdPortrait(item.portrait_file))) + '"/></div>' +
        '<div class="contact_text"><div class="contact_nick crowd_name">' + fnHtmlEscape(name) + '</div>' +
        '<div class="contact_status crowd_number">' + fnHtmlEscape(id) + '</div></div></div>';
}

function fnShowCrowds(title, cur_page, crowds_json) {
    try {
        var items = fnParseIdJSON(crowds_json, ['crowd_id']);
        g_desktop.items = [];
        g_desktop.crowds = fnIsArray(items) ? items : [];
        g_desktop.title = fnGetSafeValue(title);
        g_desktop.page = fnGetSafeValueInt(cur_page);
        fnRenderCrowds();
    } catch (e) { fnLogErr(e, 'fnShowCrowds'); }
}

function fnRenderCrowds() {
    var items = g_desktop.crowds || [], pages = Math.max(1, Math.ceil(items.length / CONTACTS_PER_PAGE));
    if (g_desktop.page >= pages) g_desktop.page = pages - 1;
    if (g_desktop.page < 0) g_desktop.page = 0;
    $('#desktop_title').text(g_desktop.title);
    $('#desktop_count').text(items.length ? String(items.length) : '');
    var html = [], start = g_desktop.page * CONTACTS_PER_PAGE;
    for (var i = start; i < items.length && i < start + CONTACTS_PER_PAGE; i++) html.push(fnCrowdItemHtml(items[i]));
    $('#desktop_list').html(html.join(''));
    $('#desktop_list img.crowd_portrait').bind('error', fnImgErrorCrowd);
    $('#desk_page_no').text((g_desktop.page + 1) + '/' + pages + ' ' + T('p_TEXT_PAGE_TIP'));
    $('#desktop_pager').toggle(pages > 1);
}

// ---- web-service calls ------------------------------------------------------------------

// Creates a crowd; the program lists it once the service gave its number.
function fnCreateCrowdSubmit(name, category, subclass, readme, sysicon_index) {
    var n = $.trim(fnGetSafeValue(name));
    if (!n) return false;
    return fnServiceCall('createcrowd', 'url_createcrowd', {
        name: n, category: fnGetSafeValueInt(category), subclass: fnGetSafeValueInt(subclass),
        readme: fnGetSafeValue(readme), sysicon_index: fnGetSafeValueInt(sysicon_index)
    }, function (reply) {
        if (!window.external.fnCrowdCreated(fnDecipher(reply), n, fnGetSafeValueInt(category),
                fnGetSafeValueInt(subclass), fnGetSafeValue(readme), fnGetSafeValueInt(sysicon_index), '', '0')) {
            fnPromptGlobalErr(T('p_TEXT_CROWD_CREATE_FAILED'), '0');
        }
    }, function () { fnPromptGlobalErr(T('p_TEXT_CROWD_CREATE_FAILED'), '0'); });
}

// Finds crowds by number (or every crowd of a category); the rows stay in g_crowds.
function fnSearchCrowdSubmit(crowd_id, category, done) {
    return fnServiceCall('', 'url_searchcrowd', {
        serial_id: String(new Date().getTime()), type: 0, offset: 0, category: fnGetSafeValueInt(category),
        subclass: 0, crowd_id: fnGetSafeValue(crowd_id)
    }, function (reply) {
        var r = fnParseIdJSON(fnDecipher(reply), ['crowd_id', 'user_id']);
        g_crowds.search_rows = r && fnIsArray(r.rows) ? r.rows : [];
        if (done) done(g_crowds.search_rows);
    }, function () { g_crowds.search_rows = []; if (done) done([]); });
}

// Joins a crowd that takes members without asking.
function fnAttendCrowdSubmit(crowd_id) {
    if (window.external.fnIsReachAttendedCrowdsMaxCnt()) {
        fnPromptGlobalErr(T('p_TEXT_CROWD_REACH_ATTENDED_CROWDS_MAX_CNT'), '0');
        return false;
    }
    return fnServiceCall('', 'url_crowdaddmember', { crowd_id: fnGetSafeValue(crowd_id), target_id: g_session.user_id },
        function (reply) { window.external.fnCrowdAttended(fnDecipher(reply)); },
        function (reply) {
            fnPromptGlobalErr(T(reply === VALUE_ERR_EXCEED ? 'p_TEXT_CROWD_FULL' : 'p_TEXT_CROWD_ATTEND_FAILED'), '0');
        });
}

// The owner adds a user; the user hears of it from the program (type 34).
function fnCrowdAddMemberSubmit(crowd_id, target_id) {
    return fnServiceCall('', 'url_crowdaddmember', { crowd_id: fnGetSafeValue(crowd_id), target_id: fnGetSafeValue(target_id) },
        function (reply) {
            if (window.external.fnIsCrowdAdmin(fnGetSafeValue(crowd_id), g_session.user_id))
                window.external.fnNotifyApplierCrowdAttended(fnDecipher(reply), fnGetSafeValue(crowd_id));
        },
        function () { fnPromptGlobalErr(T('p_TEXT_CROWD_ATTEND_FAILED'), '0'); });
}

// A failed fetch still answers, with no data, so the program can ask again later.
function fnGetCrowdDataFromServer(crowd_id) {
    var id = fnGetSafeValue(crowd_id);
    return fnServiceCall('', 'url_getcrowddata', { crowd_id: id }, function (reply) {
        if (reply === VALUE_CROWD_DISMISSED) {
            window.external.fnMarkCrowdDismissed(id);
            window.external.fnCrowdDataFetched('', id);
            return;
        }
        window.external.fnCrowdDataFetched(fnDecipher(reply), id);
    }, function () { window.external.fnCrowdDataFetched('', id); });
}

function fnCrowdDelMemberSubmitToServer(crowd_id, admin_id, member_id, b_datafetched) {
    var id = fnGetSafeValue(crowd_id);
    return fnServiceCall('', 'url_crowddelmember', {
        crowd_id: id, admin_id: fnGetSafeValue(admin_id), member_id: fnGetSafeValue(member_id),
        b_datafetched: fnGetSafeValue(b_datafetched)
    }, function (reply) {
        if (fnGetSafeValue(b_datafetched) != '1') window.external.fnCrowdDataFetched(fnDecipher(reply), id);
    }, null);
}

// The program removes the crowd and tells the members once the service answered.
function fnCrowdDismissSubmitToServer(crowd_id, b_datafetched) {
    var id = fnGetSafeValue(crowd_id);
    return fnServiceCall('', 'url_crowddismiss', { crowd_id: id, b_datafetched: fnGetSafeValue(b_datafetched) },
        function (reply) { window.external.fnCrowdDataFetched(fnDecipher(reply), id); },
        function () { window.external.fnCrowdDataFetched('', id); });
}

function fnCrowdSetupSubmit(crowd_id, attend_type, question, answer, notice, b_noticechanged) {
    var id = fnGetSafeValue(crowd_id);
    return fnServiceCall('', 'url_crowdsetupconfirm', {
        crowd_id: id, attend_type: fnGetSafeValueInt(attend_type), question: fnGetSafeValue(question),
        answer: fnGetSafeValue(answer), notice: fnGetSafeValue(notice), b_noticechanged: fnGetSafeValueInt(b_noticechanged)
    }, function (reply) {
        var r = fnParseIdJSON(fnDecipher(reply), ['notice_ts']) || {};
        window.external.fnCrowdCfgUpdated(id, fnGetSafeValueInt(attend_type), fnGetSafeValue(question),
            fnGetSafeValue(answer), fnGetSafeValue(notice), fnGetSafeValue(r.notice_ts), fnGetSafeValueInt(b_noticechanged));
    }, null);
}

function fnUpdateMemberInnerNicknameToServer(crowd_id, nickname) {
    var id = fnGetSafeValue(crowd_id), nick = fnGetSafeValue(nickname);
    return fnServiceCall('', 'url_updatememberinnernickname', { crowd_id: id, nickname: nick },
        function () { window.external.fnCrowdBroadcastInnerNickname(nick, id); }, null);
}

$(function () {
    $('#desktop_list').delegate('.crowd_item', 'dblclick', function () {
        window.external.fnPrepareToChatCrowd($(this).attr('crowd_id'));
    });
});
