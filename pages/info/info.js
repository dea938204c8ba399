// The hover card beside the main window: a contact's, a search result's or a crowd's data.
var g_info = { search_contact: false, id: '', album_path: '', labels: [], is_user: true, profile: null, tab: 1, handed: {} };

// Labels: label n is fnInit's argument n + 6 (the waiting text, argument 5, is kept apart); the last six
// arguments follow label 52 in order.
function L(n) { return fnGetSafeValue(g_info.labels[n]); }

function fnInit() {
    try {
        fnCheckArguments(64, arguments.length, 'fnInit');
        g_info.search_contact = fnGetSafeValue(arguments[0]) == '1';
        g_info.status_info = fnGetSafeValue(arguments[1]);
        g_info.id = fnGetSafeValue(arguments[2]);
        g_info.album_path = fnGetSafeValue(arguments[3]);
        g_info.wait_text = fnGetSafeValue(arguments[4]);
        g_info.labels = [];
        for (var i = 5; i < 64; i++) g_info.labels.push(fnGetSafeValue(arguments[i]));
        $('#visithomepage').attr('title', L(48));
        $('#close').attr('title', L(49));
    } catch (e) { fnLogErr(e, 'fnInit'); }
}

function fnRow(label, value) {
    value = fnGetSafeValue(value);
    if (value === '') return '';
    return '<div class="info_row"><span class="info_label">' + fnHtmlEscape(label) + '</span><span class="info_value">' +
        fnHtmlEscape(value) + '</span></div>';
}

function fnShowPortrait(id) {
    var path = fnGetSafeValue(window.external.fnGetPortraitFile(id));
    $('#info_portrait').attr('src', path ? fnLocalFileUrl(path) : IMG_DEFAULT_PORTRAIT);
}

function fnShowId(label, id) {
    $('#info_id_label').text(label);
    $('#info_id').text(id).attr('title', L(8)).attr('copy_text', id);
}

function fnRenderTabs(names) {
    var html = '';
    for (var i = 0; i < names.length; i++)
        html += '<a class="info_tab status' + (i == g_info.tab ? ' tab_sel' : '') + '" tab="' + i + '">' + fnHtmlEscape(names[i]) + '</a>';
    $('#info_tabs').html(html).toggle(names.length > 0);
}

function fnShowContactInfo(b_fetched, profile_json, is_contact, cur_id) {
    try {
        fnCheckArguments(4, arguments.length, 'fnShowContactInfo');
        g_info.is_user = true;
        g_info.id = fnGetSafeValue(cur_id);
        g_info.fetched = fnGetSafeValue(b_fetched) == '1';
        var p = fnSafeParseJSON(fnGetSafeValue(profile_json));
        g_info.profile = p && typeof p == 'object' ? p : null;
        fnHandOverSearchProfile(fnGetSafeValue(profile_json));
        var nick = g_info.profile ? fnGetSafeValue(g_info.profile.reg_nickname) : '';
        $('#info_nickname').text(nick || g_info.id);
        fnShowId(L(9), g_info.id);
        fnShowPortrait(g_info.id);
        if (g_info.profile) {
            var m = fnSafeParseJSON(fnGetSafeValue(window.external.fnCalcMedalsAndMemberLevel(
                String(g_info.profile.online_seconds || 0), String(g_info.profile.ts_payedmember_valid || 0))));
            if (m && typeof m == 'object' && typeof fnShowMedals == 'function')
                fnShowMedals(String(m.medal_level), String(m.medal_type), fnGetSafeValue(m.medal_tip), String(m.member_level));
        }
        fnRenderUserTabs();
    } catch (e) { fnLogErr(e, 'fnShowContactInfo'); }
}

// A search result's card shows the user's profile as the web service gave it
// to the search: the program takes it as that user's fetched profile (a
// contact's new nickname goes to the list and the chat window). Once per
// text: the program hands the card the same text back.
function fnHandOverSearchProfile(text) {
    if (!g_info.search_contact || !g_info.profile || fnGetSafeValue(g_info.profile.user_id) != g_info.id) return;
    if (g_info.handed[g_info.id] === text) return;
    g_info.handed[g_info.id] = text;
    window.external.fnUpdateUserProfile(text);
}

// Whether the user is a contact of mine is asked each time the card draws: it
// may have become one (or stopped being one) while the card stays open.
function fnRenderUserTabs() {
    g_info.is_contact = !!window.external.fnIsContact(g_info.id);
    // Recent posts, profile and, for a contact of mine, the memo.
    var names = [L(44), L(45)].concat(g_info.is_contact ? [L(47)] : []);
    if (g_info.tab >= names.length) g_info.tab = 1;
    fnRenderTabs(names);
    fnRenderUserTab();
}

function fnRenderUserTab() {
    var body = $('#info_body');
    if (!g_info.fetched && !g_info.profile) { body.html('<div class="info_wait">' + fnHtmlEscape(g_info.wait_text) + '</div>'); return; }
    var p = g_info.profile || {};
    if (g_info.tab == 0) {
        var status = g_info.is_contact ? fnGetSafeValue(window.external.fnGetContactStatusInfo(g_info.id)) : fnGetSafeValue(p.palvo_status_info);
        body.html(status ? '<div class="info_status">' + fnHtmlEscape(status) + '</div>' : '<div class="info_empty"></div>');
        return;
    }
    if (g_info.tab == 2) {
        body.html('<div class="info_status">' + fnHtmlEscape(fnGetSafeValue(window.external.fnGetContactMemo(g_info.id))) + '</div>');
        return;
    }
    var scope = g_info.is_contact ? fnGetSafeValueInt(window.external.fnGetPrivacyOpenScope(g_info.id)) : fnGetSafeValueInt(p.privacy_openscope);
    if (scope == 2 || (scope == 1 && !g_info.is_contact)) { body.html('<div class="info_closed">' + fnHtmlEscape(L(50)) + '</div>'); return; }
    body.html(fnRow(L(10), fnTranslateGender(p.reg_gender)) + fnRow(L(11), fnTranslateAge(p.reg_birth_year)) +
        fnRow(L(12), fnTranslateArea(p.reg_area)) +
        fnRow(fnGetSafeValueInt(p.reg_area) == 35 ? L(51) : L(13), fnTranslateCity(p.reg_area, p.reg_city)));
}

function fnShowCrowdInfo(is_crowd, cur_id, b_fetched, name, category, subclass, readme, notice_or_membercnt, is_sr) {
    try {
        fnCheckArguments(9, arguments.length, 'fnShowCrowdInfo');
        g_info.is_user = false;
        g_info.id = fnGetSafeValue(cur_id);
        $('#info_nickname').text(fnGetSafeValue(name) || g_info.id);
        fnShowId(L(57), g_info.id);
        $('#medals_box').attr('class', '');
        $('#medal_member').hide();
        var path = fnGetSafeValue(window.external.fnGetPortraitFile(g_info.id));
        $('#info_portrait').attr('src', path ? fnLocalFileUrl(path) : IMG_DEFAULT_PORTRAIT);
        fnRenderTabs([]);
        if (fnGetSafeValue(b_fetched) != '1') { $('#info_body').html('<div class="info_wait">' + fnHtmlEscape(g_info.wait_text) + '</div>'); return; }
        var sr = fnGetSafeValue(is_sr) == '1';
        $('#info_body').html(fnRow(L(3), category) + fnRow(L(4), subclass) + fnRow(L(5), readme) +
            (sr ? fnRow(L(1), fnGetSafeValue(notice_or_membercnt)) : fnRow(L(0), notice_or_membercnt)));
    } catch (e) { fnLogErr(e, 'fnShowCrowdInfo'); }
}

$(function () {
    try {
        $('#info_tabs').delegate('.info_tab', 'click', function () {
            g_info.tab = fnGetSafeValueInt($(this).attr('tab'));
            fnRenderUserTabs();
        });
        $('#info_id').bind('click', function () { window.external.fnRemoteTextCopy($(this).attr('copy_text')); });
        fnStatusAndDrag();
        fnCancelDefault();
    } catch (e) { fnLogErr(e, 'ready'); }
});
