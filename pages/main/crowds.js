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
        g_desktop.recent = false;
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

// Creates a crowd; the program lists it once the service gave its number (and,
// with an own picture, once the picture is uploaded).
function fnCreateCrowdSubmit(name, category, subclass, readme, sysicon_index, temp_iconfile) {
    var n = $.trim(fnGetSafeValue(name)), icon = fnGetSafeValueInt(sysicon_index), file = fnGetSafeValue(temp_iconfile);
    if (!n) return false;
    if (icon == CROWD_ICON_OWN_FILE && !file) icon = 0;
    return fnCreateCrowdSubmitToServer(n, category, subclass, readme, icon, icon == CROWD_ICON_OWN_FILE ? file : '');
}

function fnCreateCrowdSubmitToServer(name, category, subclass, readme, sysicon_index, temp_iconfile) {
    var n = fnGetSafeValue(name), icon = fnGetSafeValueInt(sysicon_index);
    return fnServiceCall('createcrowd', 'url_createcrowd', {
        name: n, category: fnGetSafeValueInt(category), subclass: fnGetSafeValueInt(subclass),
        readme: fnGetSafeValue(readme), sysicon_index: icon
    }, function (reply) {
        if (!window.external.fnCrowdCreated(fnDecipher(reply), n, fnGetSafeValueInt(category),
                fnGetSafeValueInt(subclass), fnGetSafeValue(readme), icon, fnGetSafeValue(temp_iconfile), '0')) {
            fnPromptGlobalErr(T('p_TEXT_CROWD_CREATE_FAILED'), '0');
        }
    }, function () { fnPromptGlobalErr(T('p_TEXT_CROWD_CREATE_FAILED'), '0'); });
}

// Finds a crowd by number (or every crowd of a category); the rows come back
// through the program as the dialog's do, and `done` gets them.
function fnSearchCrowdSubmit(crowd_id, category, done) {
    var id = $.trim(fnGetSafeValue(crowd_id)), by_number = id !== '' && id != '0';
    g_crowds.search.serial += 1;
    g_crowds.search.done = done || null;
    var started = fnSearchCrowdSubmitToServer(String(g_crowds.search.serial), by_number ? 1 : 0, 0,
        by_number ? 0 : fnGetSafeValueInt(category), 0, by_number ? id : '0');
    if (!started) g_crowds.search.done = null;
    return started;
}

// Joins a crowd that takes members without asking, or after its question
// (the answer goes along so that the service can check it too).
function fnAttendCrowdSubmit(crowd_id, answer, done) {
    if (window.external.fnIsReachAttendedCrowdsMaxCnt()) {
        fnPromptGlobalErr(T('p_TEXT_CROWD_REACH_ATTENDED_CROWDS_MAX_CNT'), '0');
        return false;
    }
    var fields = { crowd_id: fnGetSafeValue(crowd_id), target_id: g_session.user_id };
    if (answer !== undefined) fields.answer = fnGetSafeValue(answer);
    return fnServiceCall('', 'url_crowdaddmember', fields,
        function (reply) {
            window.external.fnCrowdAttended(fnDecipher(reply));
            if (done) done(true);
        },
        function (reply) {
            if (done) done(false, reply);
            if (answer !== undefined && reply === VALUE_ERR_AUTH) fnPromptGlobalErr(T('p_TEXT_ATTEND_CROWD_AQ_TIP'), '0');
            else fnPromptGlobalErr(T(reply === VALUE_ERR_EXCEED ? 'p_TEXT_CROWD_FULL' : 'p_TEXT_CROWD_ATTEND_FAILED'), '0');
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

// The program asks here for one crowd's data; several fetches may run.
function fnGetCrowdDataFromServer(crowd_id) {
    return fnGetCrowdDataFromServerInternal(crowd_id);
}

// A failed fetch still answers, with no data, so the program can ask again later.
function fnGetCrowdDataFromServerInternal(crowd_id) {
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

// Without the data the answer is handed on as crowd data; the owner's removal
// of a member answers a failure too, so the program stops waiting for it (a
// failed quit stays pending).
function fnCrowdDelMemberSubmitToServer(crowd_id, admin_id, member_id, b_datafetched) {
    var id = fnGetSafeValue(crowd_id), member = fnGetSafeValue(member_id);
    var answers = fnGetSafeValue(b_datafetched) != '1';
    return fnServiceCall('', 'url_crowddelmember', {
        crowd_id: id, admin_id: fnGetSafeValue(admin_id), member_id: member,
        b_datafetched: fnGetSafeValue(b_datafetched)
    }, function (reply) {
        if (answers) window.external.fnCrowdDataFetched(fnDecipher(reply), id);
    }, function () {
        if (answers && member != g_session.user_id) window.external.fnCrowdDataFetched('', id);
    });
}

// The program removes the crowd and tells the members once the service answered.
function fnCrowdDismissSubmitToServer(crowd_id, b_datafetched) {
    var id = fnGetSafeValue(crowd_id);
    return fnServiceCall('', 'url_crowddismiss', { crowd_id: id, b_datafetched: fnGetSafeValue(b_datafetched) },
        function (reply) { window.external.fnCrowdDataFetched(fnDecipher(reply), id); },
        function () { window.external.fnCrowdDataFetched('', id); });
}

function fnCrowdSetupSubmit(crowd_id, attend_type, question, answer, notice, b_noticechanged) {
    return fnCrowdSetupSubmitToServer(crowd_id, attend_type, question, answer, notice, b_noticechanged);
}

function fnCrowdSetupSubmitToServer(crowd_id, attend_type, question, answer, notice, b_noticechanged) {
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

// ---- joining by application ------------------------------------------------------------

var CROWD_ATTEND_ANYONE = 0, CROWD_ATTEND_QUESTION = 1, CROWD_ATTEND_APPLY = 2, CROWD_ATTEND_DENY = 3;
var TEXT_CROWD_APPLY = '申请加入群';
var TEXT_CROWD_APPLY_WORDS = '附言：';

// Joins a crowd of the last search the way the crowd takes members: at once,
// or by an application that its owner answers.
function fnCrowdSearchRow(crowd_id) {
    var id = fnGetSafeValue(crowd_id);
    for (var i = 0; i < g_crowds.search_rows.length; i++)
        if (String(g_crowds.search_rows[i].crowd_id) == id) return g_crowds.search_rows[i];
    return null;
}

function fnAttendCrowdFromSearch(crowd_id, words) {
    var id = fnGetSafeValue(crowd_id), row = fnCrowdSearchRow(id);
    if (!row) return false;
    if (fnGetSafeValueInt(row.privacy_attend_type) != CROWD_ATTEND_APPLY) return fnAttendCrowdSubmit(id);
    if (window.external.fnIsReachAttendedCrowdsMaxCnt()) {
        fnPromptGlobalErr(T('p_TEXT_CROWD_REACH_ATTENDED_CROWDS_MAX_CNT'), '0');
        return false;
    }
    window.external.fnAttendCrowdApply(id, fnGetSafeValue(row.name), fnGetSafeValue(row.portrait_file),
        fnGetSafeValue(row.fs_domain), fnGetSafeValue(row.user_id), fnGetSafeValue(words));
    fnPromptGlobalErr(T('p_TEXT_ATTEND_CROWD_MSG_TIP'), '0');
    return true;
}

// The owner's comm data, for the program to send the application to.
function fnGetCrowdAdminCommData(crowd_id, crowd_name, crowd_portrait, crowd_fs_domain, admin_id, words) {
    return fnServiceCall('getcrowdadmincommdata', 'url_getusercommdata', { target_userid: fnGetSafeValue(admin_id) },
        function (reply) {
            window.external.fnAttendCrowdSendMsg(fnDecipher(reply), fnGetSafeValue(words), fnGetSafeValue(crowd_fs_domain),
                fnGetSafeValue(crowd_portrait), fnGetSafeValue(crowd_name), fnGetSafeValue(crowd_id));
        },
        function () { fnPromptGlobalErr(T('p_TEXT_CROWD_ATTEND_FAILED'), '0'); });
}

// The owner takes an applicant: the service adds the member, the program tells the applicant.
function fnAttendCrowdSubmitToServer(crowd_id, applicant_id) { return fnCrowdAddMemberSubmit(crowd_id, applicant_id); }

function fnMedalClass(medal) {
    var t = fnGetSafeValueInt(medal.medal_type);
    return (t == MT_DIAMOND ? 'medal_diamond_' : (t == MT_CROWN ? 'medal_crown_' : 'medal_star_')) +
        fnGetSafeValueInt(medal.medal_level);
}

// An application to a crowd of mine: who asks (with the medal and member level
// of the asker's profile), the words, and the owner's answer. Refusing only drops it.
function fnAttendCrowdApplyDlg(n) {
    var id = fnGetSafeValue(n.contact_id), nick = fnGetSafeValue(n.nickname) || id;
    $('#inline_dlg_box').html('<div id="dlg_crowd_apply" class="inline_dlg"><div class="inline_dlg_title"></div>' +
        '<div class="crowd_apply_who"><span class="crowd_apply_nick"></span><span class="crowd_apply_id"></span>' +
        '<span class="crowd_apply_medal"></span><span class="crowd_apply_vip medal_member">VIP</span></div>' +
        '<div class="crowd_apply_level"></div>' +
        '<div class="crowd_apply_crowd"></div><div class="crowd_apply_words"></div>' +
        '<div class="cfm_actions"><button id="crowd_apply_refuse" class="plain_btn status"></button>' +
        '<button id="crowd_apply_accept" class="primary_btn status">确定</button></div></div>').show();
    $('#dlg_crowd_apply .inline_dlg_title').text(TEXT_CROWD_APPLY);
    $('#dlg_crowd_apply .crowd_apply_nick').text(nick);
    $('#dlg_crowd_apply .crowd_apply_id').text('(' + id + ')');
    $('#dlg_crowd_apply .crowd_apply_crowd').text(fnGetSafeValue(n.crowd_name) + ' (' + fnGetSafeValue(n.crowd_id) + ')');
    $('#dlg_crowd_apply .crowd_apply_words').text(TEXT_CROWD_APPLY_WORDS + fnGetSafeValue(n.tip));
    fnServiceCall('', 'url_getuserprofile', { target_userid: id, need_commdata: 0 }, function (reply) {
        var p = fnParseIdJSON(fnDecipher(reply), ['online_seconds', 'ts_payedmember_valid']);
        if (!p || typeof p != 'object') return;
        var medal = fnSafeParseJSON(window.external.fnCalcMedalsAndMemberLevel(fnGetSafeValue(p.online_seconds),
            fnGetSafeValue(p.ts_payedmember_valid)));
        if (!medal || typeof medal != 'object') return;
        $('#dlg_crowd_apply .crowd_apply_medal').addClass(fnMedalClass(medal)).attr('title', fnGetSafeValue(medal.medal_tip));
        $('#dlg_crowd_apply .crowd_apply_level').text(fnGetSafeValue(medal.medal_tip));
        $('#dlg_crowd_apply .crowd_apply_vip').toggle(fnGetSafeValueInt(medal.member_level) != ML_GUEST);
    }, null);
    $('#crowd_apply_refuse').text(T('p_TEXT_HTML_MAIN_VALUE30')).bind('click', function () { fnDropNotifier(n); fnCloseInlineDlg(); });
    $('#crowd_apply_accept').bind('click', function () {
        fnDropNotifier(n);
        fnCloseInlineDlg();
        fnAttendCrowdSubmitToServer(n.crowd_id, id);
    });
}

// ---- dialogs: create, search, join, settings ------------------------------------------

var CROWD_ICON_BUILTIN_COUNT = 6, CROWD_ICON_OWN_FILE = 99;
var CROWD_NAME_MAX = 16, CROWD_README_MAX = 200, CROWD_NOTICE_MAX = 200, CROWD_QA_MAX = 50, CROWD_WORDS_MAX = 80;
var CROWD_ROWS_SHOWN = 5;
g_crowds.create = { icon: 0, file: '' };
g_crowds.search = { serial: 0, page: 0 };

function fnCrowdLabel(text) { return '<label class="crowd_label">' + fnHtmlEscape(text) + '</label>'; }

// The subclass list follows the category; a category without subclasses hides it.
function fnCrowdBindSubclass(category_sel, subclass_sel) {
    function fill() {
        var html = fnGetSafeValue(window.external.fnCrowdTranslateSubclassHTML(fnGetSafeValueInt($(category_sel).val())));
        $(subclass_sel).html(html).toggle(html !== '');
    }
    $(category_sel).bind('change', fill);
    fill();
}

function fnCreateCrowd(category_html) {
    try {
        var icons = '';
        for (var i = 0; i < CROWD_ICON_BUILTIN_COUNT; i++)
            icons += '<img class="crowd_icon' + (i == 0 ? ' crowd_icon_sel' : '') + '" icon="' + i + '" src="' +
                f0(fnTranslateCrowdPortrait(String(i))) + '" alt="">';
        $('#inline_dlg_box').html('<div id="dlg_create_crowd" class="inline_dlg crowd_dlg">' +
            '<div class="inline_dlg_title">' + fnHtmlEscape(T('p_TEXT_CREATE_CROWD_VALUE_0')) + '</div>' +
            '<div class="crowd_row">' + fnCrowdLabel(T('p_TEXT_CREATE_CROWD_VALUE_1')) +
            '<input id="create_crowd_name" type="text" maxlength="' + CROWD_NAME_MAX + '"></div>' +
            '<div class="crowd_row">' + fnCrowdLabel(T('p_TEXT_CREATE_CROWD_VALUE_2')) +
            '<select id="create_crowd_category">' + fnGetSafeValue(category_html) + '</select>' +
            '<select id="create_crowd_subclass"></select></div>' +
            '<div class="crowd_row crowd_row_top">' + fnCrowdLabel(T('p_TEXT_CREATE_CROWD_VALUE_3')) +
            '<textarea id="create_crowd_readme" maxlength="' + CROWD_README_MAX + '"></textarea></div>' +
            '<div class="crowd_section">' + fnHtmlEscape(T('p_TEXT_CREATE_CROWD_VALUE_4')) + '</div>' +
            '<div class="crowd_icons_title">' + fnHtmlEscape(T('p_TEXT_CREATE_CROWD_VALUE_7')) + '</div>' +
            '<div id="create_crowd_icons" class="crowd_icons">' + icons + '</div>' +
            '<div class="crowd_own_icon"><label class="check"><input id="create_crowd_ownicon" type="checkbox">' +
            fnHtmlEscape(T('p_TEXT_CREATE_CROWD_VALUE_5')) + '</label>' +
            '<a id="create_crowd_browse" class="plain_btn status">' + fnHtmlEscape(T('p_TEXT_CREATE_CROWD_VALUE_6')) + '</a>' +
            '<img id="create_crowd_preview" class="crowd_icon" alt=""></div>' +
            '<div id="create_crowd_err" class="dlg_err"></div>' +
            '<div class="cfm_actions"><button id="create_crowd_cancel" class="plain_btn status">' +
            fnHtmlEscape(T('p_TEXT_HTML_MAIN_VALUE30')) + '</button>' +
            '<button id="create_crowd_ok" class="primary_btn status">确定</button></div></div>').show();
        g_crowds.create = { icon: 0, file: '' };
        $('#create_crowd_preview').hide();
        fnCrowdBindSubclass('#create_crowd_category', '#create_crowd_subclass');
        $('#create_crowd_icons').delegate('.crowd_icon', 'click', function () {
            $('#create_crowd_icons .crowd_icon').removeClass('crowd_icon_sel');
            $(this).addClass('crowd_icon_sel');
            g_crowds.create.icon = fnGetSafeValueInt($(this).attr('icon'));
            $('#create_crowd_ownicon').prop('checked', false);
        });
        $('#create_crowd_browse').bind('click', function () {
            var file = fnGetSafeValue(window.external.fnCreatePortraitBrowseImg());
            if (!file) return;
            g_crowds.create.file = file;
            $('#create_crowd_preview').attr('src', fnLocalFileUrl(file)).show();
            $('#create_crowd_ownicon').prop('checked', true);
            $('#create_crowd_icons .crowd_icon').removeClass('crowd_icon_sel');
        });
        $('#create_crowd_ownicon').bind('click', function () {
            if (this.checked && !g_crowds.create.file) { this.checked = false; $('#create_crowd_browse').click(); }
        });
        $('#create_crowd_cancel').bind('click', fnCloseInlineDlg);
        $('#create_crowd_ok').bind('click', fnCreateCrowdOk);
        $('#create_crowd_name').focus();
    } catch (e) { fnLogErr(e, 'fnCreateCrowd'); }
}

function fnCreateCrowdOk() {
    var name = $.trim(fnGetSafeValue($('#create_crowd_name').val()));
    if (!name) { $('#create_crowd_err').text(T('p_TEXT_CREATE_CROWD_VALUE_1')); $('#create_crowd_name').focus(); return; }
    var own = $('#create_crowd_ownicon').prop('checked') && g_crowds.create.file;
    var started = fnCreateCrowdSubmit(name, $('#create_crowd_category').val(), $('#create_crowd_subclass').val() || '0',
        fnGetSafeValue($('#create_crowd_readme').val()), own ? CROWD_ICON_OWN_FILE : g_crowds.create.icon,
        own ? g_crowds.create.file : '');
    if (started) fnCloseInlineDlg();
}

// The crowd search: by category (with its subclass) or by the crowd's number.
function fnDlgSearchCrowdInit(category_html) {
    try {
        $('#inline_dlg_box').html('<div id="dlg_search_crowd" class="inline_dlg crowd_dlg">' +
            '<div class="inline_dlg_title">' + fnHtmlEscape(T('p_TEXT_SEARCH_CROWD_ACTION_TITLE')) + '</div>' +
            '<span id="inline_dlg_page_num"></span>' +
            '<div id="scr_conditions"><label class="check crowd_row"><input type="radio" name="scr_by" id="scr_by_category" checked>' +
            fnHtmlEscape(T('p_TEXT_SEARCH_CROWD_VALUE_0')) + '</label>' +
            '<div class="crowd_row crowd_indent"><select id="scr_category">' + fnGetSafeValue(category_html) + '</select>' +
            '<select id="scr_subclass"></select></div>' +
            '<label class="check crowd_row"><input type="radio" name="scr_by" id="scr_by_number">' +
            fnHtmlEscape(T('p_TEXT_SEARCH_CROWD_VALUE_1')) + '</label>' +
            '<div class="crowd_row crowd_indent"><input id="scr_number" type="text" maxlength="20"></div></div>' +
            '<div id="scr_result" class="crowd_result"><ul id="scr_list" class="sr_list"></ul></div>' +
            '<div class="cfm_actions"><a id="scr_prev" class="plain_btn status">&lt;</a><a id="scr_next" class="plain_btn status">&gt;</a>' +
            '<button id="scr_exit" class="plain_btn status">' + fnHtmlEscape(T('p_TEXT_SEARCH_CROWD_VALUE_3')) + '</button>' +
            '<button id="scr_action" class="primary_btn status">' + fnHtmlEscape(T('p_TEXT_SEARCH_CROWD_VALUE_4')) +
            '</button></div></div>').show();
        g_crowds.search_rows = [];
        g_crowds.search.page = 0;
        $('#scr_result, #scr_prev, #scr_next, #inline_dlg_page_num').hide();
        fnCrowdBindSubclass('#scr_category', '#scr_subclass');
        // Either way's fields take input at once and choose their way.
        $('#scr_by_number').bind('click', function () { $('#scr_number').focus(); });
        $('#scr_number').bind('focus input', function () { $('#scr_by_number').prop('checked', true); });
        $('#scr_category, #scr_subclass').bind('focus change', function () { $('#scr_by_category').prop('checked', true); });
        $('#scr_number').bind('keydown', function (e) { if (e.which == KEY_CODE_ENTER) fnSearchCrowdFormSubmit(); });
        $('#scr_exit').bind('click', fnCloseInlineDlg);
        $('#scr_action').bind('click', fnSearchCrowdFormSubmit);
        $('#scr_prev').bind('click', function () { fnCrowdSearchTurn(-1); });
        $('#scr_next').bind('click', function () { fnCrowdSearchTurn(1); });
        $('#scr_list').delegate('.scr_join', 'click', function () { fnCrowdJoinClick($(this).closest('.sr_item').attr('crowd_id')); })
            .delegate('.sr_item', 'dblclick', function () {
                var id = $(this).attr('crowd_id');
                if (window.external.fnIsCrowd(id)) window.external.fnPrepareToChatCrowd(id);
            }).delegate('.sr_item', 'mouseenter', function () {
                fnHoverItemEnter(this, fnShowCrowdSRInfo);
            }).delegate('.sr_item', 'mouseleave', fnHoverItemLeave);
    } catch (e) { fnLogErr(e, 'fnDlgSearchCrowdInit'); }
}

// The card of a search result: the row's own data, the crowd may be nobody's of mine.
function fnShowCrowdSRInfo(el) {
    var row = fnCrowdSearchRow($(el).attr('crowd_id'));
    if (!row) return;
    var r = el.getBoundingClientRect();
    g_info_shown = true;
    window.external.fnPrepareInfoShowCrowdSR(Math.round(r.top), Math.round(r.left), Math.round(r.right), Math.round(r.bottom),
        fnGetSafeValue(row.crowd_id), fnGetSafeValue(row.name), fnGetSafeValueInt(row.category), fnGetSafeValueInt(row.subclass),
        fnGetSafeValue(row.readme), fnGetSafeValueInt(row.members_cnt), 0);
}

function fnSearchCrowdFormSubmit() {
    var by_number = $('#scr_by_number').prop('checked'), number = $.trim(fnGetSafeValue($('#scr_number').val()));
    if (by_number && !/^\d{1,19}$/.test(number)) { $('#scr_number').focus(); return; }
    g_crowds.search.serial += 1;
    g_crowds.search.done = null;
    fnSearchCrowdSubmitToServer(String(g_crowds.search.serial), by_number ? 1 : 0, 0,
        by_number ? 0 : fnGetSafeValueInt($('#scr_category').val()),
        by_number ? 0 : fnGetSafeValueInt($('#scr_subclass').val()), by_number ? number : '0');
}

// The rows go to the program, which fetches their pictures and hands them back
// (fnAppendCrowdSearchResult).
function fnSearchCrowdSubmitToServer(serial_id, type, offset, category, subclass, crowd_id) {
    return fnServiceCall('searchcrowd', 'url_searchcrowd', {
        serial_id: fnGetSafeValue(serial_id), type: fnGetSafeValueInt(type), offset: fnGetSafeValueInt(offset),
        category: fnGetSafeValueInt(category), subclass: fnGetSafeValueInt(subclass), crowd_id: fnGetSafeValue(crowd_id)
    }, function (reply) {
        window.external.fnAppendSearchResultPreparing(SDT_CROWD, fnDecipher(reply));
    }, function (reply) {
        if (reply !== null) fnPromptGlobalErr(TEXT_SEARCH_FAILED, '0');
    });
}

// A page of crowds, once the program has fetched their pictures.
function fnAppendCrowdSearchResult(result_json) {
    try {
        var r = fnParseIdJSON(result_json, ['crowd_id', 'user_id']);
        if (!r || !fnIsArray(r.rows)) { fnPromptGlobalErr(TEXT_SEARCH_FAILED, '0'); return; }
        if (r.serial_id !== undefined && fnGetSafeValue(r.serial_id) != String(g_crowds.search.serial)) return;
        g_crowds.search_rows = r.rows;
        g_crowds.search.page = 0;
        var done = g_crowds.search.done;
        g_crowds.search.done = null;
        if (done) done(r.rows);
        if (!r.rows.length) { fnPromptGlobalErr(TEXT_SEARCH_EMPTY_CROWD, '0'); $('#scr_list').empty(); return; }
        fnRenderCrowdSearch();
    } catch (e) { fnLogErr(e, 'fnAppendCrowdSearchResult'); }
}

var TEXT_SEARCH_EMPTY_CROWD = '没有找到符合条件的群';

function fnCrowdSearchRowHtml(row) {
    var id = fnGetSafeValue(row.crowd_id), name = fnGetSafeValue(row.name) || id;
    var category = fnGetSafeValue(window.external.fnTranslateCrowdCategory(fnGetSafeValueInt(row.category)));
    var subclass = fnGetSafeValue(window.external.fnTranslateCrowdSubclass(fnGetSafeValueInt(row.category),
        fnGetSafeValueInt(row.subclass)));
    var portrait = fnLocalFileUrl(fnTranslateCrowdPortrait2(id, row.portrait_file));
    var joined = window.external.fnIsCrowd(id);
    var action = joined ? '<span class="sr_added">' + fnHtmlEscape(T('p_TEXT_PROMPT_ATTEND_CROWD_OK_TIP')) + '</span>'
        : '<a class="sr_add scr_join status" title="' + fnHtmlEscape(T('p_TEXT_ATTEND_CROWD_VALUE_0')) + '">+</a>';
    return '<li class="sr_item" crowd_id="' + f0(id) + '">' +
        '<img class="sr_portrait crowd_portrait" src="' + f0(portrait) + '" alt="">' +
        '<div class="sr_text"><div class="sr_nick">' + fnHtmlEscape(name) + ' <span class="sr_line">(' + fnHtmlEscape(id) + ')</span></div>' +
        '<div class="sr_line">' + fnHtmlEscape(T('p_TEXT_ATTEND_CROWD_VALUE_2') + category) + '&nbsp;&nbsp;&nbsp;' +
            (subclass ? fnHtmlEscape(T('p_TEXT_ATTEND_CROWD_VALUE_3') + subclass) + '&nbsp;&nbsp;&nbsp;' : '') +
            fnHtmlEscape(T('p_TEXT_ATTEND_CROWD_VALUE_5') + fnGetSafeValueInt(row.members_cnt)) + '</div>' +
        '<div class="sr_line">' + fnHtmlEscape(fnGetSafeValue(row.readme)) + '</div></div>' + action + '</li>';
}

function fnRenderCrowdSearch() {
    var rows = g_crowds.search_rows, pages = Math.max(1, Math.ceil(rows.length / CROWD_ROWS_SHOWN));
    if (g_crowds.search.page >= pages) g_crowds.search.page = pages - 1;
    var first = g_crowds.search.page * CROWD_ROWS_SHOWN, html = '';
    for (var i = first; i < Math.min(first + CROWD_ROWS_SHOWN, rows.length); i++) html += fnCrowdSearchRowHtml(rows[i]);
    $('#scr_list').html(html);
    $('#scr_list img.crowd_portrait').bind('error', fnImgErrorCrowd);
    $('#scr_conditions').hide();
    $('#scr_result').show();
    $('#inline_dlg_page_num').text((g_crowds.search.page + 1) + '/' + pages).show();
    $('#scr_prev').toggle(g_crowds.search.page > 0);
    $('#scr_next').toggle(g_crowds.search.page + 1 < pages);
}

function fnCrowdSearchTurn(step) {
    var pages = Math.max(1, Math.ceil(g_crowds.search_rows.length / CROWD_ROWS_SHOWN)), next = g_crowds.search.page + step;
    if (next < 0 || next >= pages) return;
    g_crowds.search.page = next;
    fnRenderCrowdSearch();
}

// The join button of a result: the crowd's join mode decides.
function fnCrowdJoinClick(crowd_id) {
    var id = fnGetSafeValue(crowd_id), row = fnCrowdSearchRow(id);
    if (!row) return;
    if (window.external.fnIsCrowd(id)) { fnPromptGlobalErr(T('p_TEXT_PROMPT_ATTEND_CROWD_OK_TIP'), '0'); return; }
    if (window.external.fnIsReachAttendedCrowdsMaxCnt()) {
        fnPromptGlobalErr(T('p_TEXT_CROWD_REACH_ATTENDED_CROWDS_MAX_CNT'), '0');
        return;
    }
    var type = fnGetSafeValueInt(row.privacy_attend_type);
    if (type == CROWD_ATTEND_DENY) { fnPromptGlobalErr(T('p_TEXT_CROWD_DENY'), '0'); return; }
    if (type == CROWD_ATTEND_QUESTION) { fnCrowdAnswerDlg(row); return; }
    if (type == CROWD_ATTEND_APPLY) { fnCrowdApplyDlg(row); return; }
    fnPromptGlobalErr(T('p_TEXT_ATTEND_CROWD_WAIT_TIP'), '0');
    fnAttendCrowdSubmit(id, undefined, fnCrowdJoinedFrom(id));
}

// The result row of a crowd just joined counts the user among its members.
function fnCrowdJoinedFrom(crowd_id) {
    return function (ok) {
        if (!ok) return;
        var row = fnCrowdSearchRow(crowd_id);
        if (row) row.members_cnt = fnGetSafeValueInt(row.members_cnt) + 1;
        fnPromptGlobalErr(T('p_TEXT_PROMPT_ATTEND_CROWD_OK_TIP'), '0');
        if (g_crowds.search_rows.length) fnRenderCrowdSearch();
    };
}

// A small dialog over the search result: one text to give, with a title and a tip.
function fnCrowdAskDlg(id, title, lead, maxlen, ok) {
    $('#dlg_crowd_ask').remove();
    $('#inline_dlg_box').append('<div id="dlg_crowd_ask" class="crowd_ask"><div class="inline_dlg_title"></div>' +
        '<div class="crowd_ask_lead"></div><input id="crowd_ask_input" type="text" maxlength="' + maxlen + '">' +
        '<div id="crowd_ask_err" class="dlg_err"></div><div class="cfm_actions">' +
        '<button id="crowd_ask_cancel" class="plain_btn status">' + fnHtmlEscape(T('p_TEXT_HTML_MAIN_VALUE30')) + '</button>' +
        '<button id="crowd_ask_ok" class="primary_btn status">确定</button></div></div>');
    $('#dlg_crowd_ask').attr('crowd_id', id);
    $('#dlg_crowd_ask .inline_dlg_title').text(title);
    $('#dlg_crowd_ask .crowd_ask_lead').text(lead);
    $('#crowd_ask_cancel').bind('click', function () { $('#dlg_crowd_ask').remove(); });
    function go() { ok($.trim(fnGetSafeValue($('#crowd_ask_input').val()))); }
    $('#crowd_ask_ok').bind('click', go);
    $('#crowd_ask_input').bind('keydown', function (e) { if (e.which == KEY_CODE_ENTER) go(); }).focus();
}

// The crowd asks a question first: a wrong answer is said here and nothing is sent.
function fnCrowdAnswerDlg(row) {
    var id = fnGetSafeValue(row.crowd_id), expected = $.trim(fnGetSafeValue(row.privacy_beforeattend_answer));
    fnCrowdAskDlg(id, T('p_TEXT_ATTEND_CROWD_AQ_TITLE'), T('p_TEXT_CROWD_CONFIG_VALUE_6') +
        fnGetSafeValue(row.privacy_beforeattend_question), CROWD_QA_MAX, function (answer) {
            if (!answer || (expected && answer != expected)) { $('#crowd_ask_err').text(T('p_TEXT_ATTEND_CROWD_AQ_TIP')); return; }
            $('#dlg_crowd_ask').remove();
            fnPromptGlobalErr(T('p_TEXT_ATTEND_CROWD_WAIT_TIP'), '0');
            fnAttendCrowdSubmit(id, answer, fnCrowdJoinedFrom(id));
        });
}

// The owner decides: the words go with the application.
function fnCrowdApplyDlg(row) {
    var id = fnGetSafeValue(row.crowd_id);
    fnCrowdAskDlg(id, T('p_TEXT_ATTEND_CROWD_MSG_TITLE'), TEXT_CROWD_APPLY_WORDS, CROWD_WORDS_MAX, function (words) {
        $('#dlg_crowd_ask').remove();
        fnAttendCrowdFromSearch(id, words);
    });
}

// The owner's crowd settings: join mode (with its question), and the notice.
function fnConfigCrowd(crowd_id, name, attend_type, question, answer, notice) {
    try {
        var id = fnGetSafeValue(crowd_id), old_notice = fnGetSafeValue(notice), type = fnGetSafeValueInt(attend_type);
        var modes = [[CROWD_ATTEND_ANYONE, 'p_TEXT_CROWD_CONFIG_VALUE_2'], [CROWD_ATTEND_APPLY, 'p_TEXT_CROWD_CONFIG_VALUE_3'],
            [CROWD_ATTEND_QUESTION, 'p_TEXT_CROWD_CONFIG_VALUE_4'], [CROWD_ATTEND_DENY, 'p_TEXT_CROWD_CONFIG_VALUE_5']], radios = '';
        for (var i = 0; i < modes.length; i++)
            radios += '<label class="check crowd_row"><input type="radio" name="cfg_attend_type" value="' + modes[i][0] + '"' +
                (modes[i][0] == type ? ' checked' : '') + '>' + fnHtmlEscape(T(modes[i][1])) + '</label>';
        $('#inline_dlg_box').html('<div id="dlg_config_crowd" class="inline_dlg crowd_dlg">' +
            '<div class="inline_dlg_title"></div>' +
            '<div class="crowd_section">' + fnHtmlEscape(T('p_TEXT_CROWD_CONFIG_VALUE_1')) + '</div>' + radios +
            '<div id="cfg_qa" class="crowd_indent"><div class="crowd_row">' + fnCrowdLabel(T('p_TEXT_CROWD_CONFIG_VALUE_6')) +
            '<input id="cfg_question" type="text" maxlength="' + CROWD_QA_MAX + '"></div>' +
            '<div class="crowd_row">' + fnCrowdLabel(T('p_TEXT_CROWD_CONFIG_VALUE_7')) +
            '<input id="cfg_answer" type="text" maxlength="' + CROWD_QA_MAX + '"></div></div>' +
            '<div class="crowd_section">' + fnHtmlEscape(T('p_TEXT_CROWD_CONFIG_VALUE_8')) + '</div>' +
            '<textarea id="cfg_notice" maxlength="' + CROWD_NOTICE_MAX + '"></textarea>' +
            '<div id="cfg_err" class="dlg_err"></div>' +
            '<div class="cfm_actions"><button id="cfg_cancel" class="plain_btn status">' + fnHtmlEscape(T('p_TEXT_HTML_MAIN_VALUE30')) +
            '</button><button id="cfg_ok" class="primary_btn status">确定</button></div></div>').show();
        $('#dlg_config_crowd').attr('crowd_id', id);
        $('#dlg_config_crowd .inline_dlg_title').text(T('p_TEXT_CROWD_CONFIG_VALUE_0') + fnGetSafeValue(name));
        $('#cfg_question').val(fnGetSafeValue(question));
        $('#cfg_answer').val(fnGetSafeValue(answer));
        $('#cfg_notice').val(old_notice);
        function qa() { $('#cfg_qa').toggle(fnGetSafeValueInt($('input[name=cfg_attend_type]:checked').val()) == CROWD_ATTEND_QUESTION); }
        $('input[name=cfg_attend_type]').bind('click', qa);
        qa();
        $('#cfg_cancel').bind('click', fnCloseInlineDlg);
        $('#cfg_ok').bind('click', function () {
            var t = fnGetSafeValueInt($('input[name=cfg_attend_type]:checked').val());
            var q = $.trim(fnGetSafeValue($('#cfg_question').val())), a = $.trim(fnGetSafeValue($('#cfg_answer').val()));
            if (t == CROWD_ATTEND_QUESTION && (!q || !a)) {
                $('#cfg_err').text(T(q ? 'p_TEXT_CROWD_CONFIG_VALUE_7' : 'p_TEXT_CROWD_CONFIG_VALUE_6'));
                return;
            }
            if (t != CROWD_ATTEND_QUESTION) { q = ''; a = ''; }
            var n = fnGetSafeValue($('#cfg_notice').val());
            if (fnCrowdSetupSubmit(id, t, q, a, n, n != old_notice ? 1 : 0)) fnCloseInlineDlg();
        });
    } catch (e) { fnLogErr(e, 'fnConfigCrowd'); }
}

$(function () {
    $('#desktop_list').delegate('.crowd_item', 'dblclick', function () {
        window.external.fnPrepareToChatCrowd($(this).attr('crowd_id'));
    });
});
