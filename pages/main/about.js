// The About view and the release download it starts: the version, the
// company and the advice address, and, when the login reply offered a newer
// release, the update button with the download's percentage, cancel button
// and waiting text. Loaded after login.js, so these definitions replace its
// placeholders.

var g_release = { downloading: false };

function fnDlgAbout(project_name, version, company, advice_email, cur_year, b_new_release, new_release_ver) {
    try {
        fnCheckArguments(7, arguments.length, 'fnDlgAbout');
        fnCloseInlineDlg();
        var email = fnGetSafeValue(advice_email), newer = fnGetSafeValue(b_new_release) == '1';
        var html = '<div id="dlg_about" class="inline_dlg"><div class="about_body">' +
            '<div id="about_product" class="about_product">' + fnHtmlEscape(fnGetSafeValue(project_name)) + ' ' +
            fnHtmlEscape(fnGetSafeValue(version)) + '</div>' +
            '<div id="about_copyright" class="about_line">' + fnHtmlEscape(T('p_TEXT_ABOUT_VALUE0')) + ' &copy; ' +
            fnHtmlEscape(fnGetSafeValue(cur_year)) + ' ' + fnHtmlEscape(fnGetSafeValue(company)) + '</div>' +
            '<div class="about_line">' + fnHtmlEscape(T('p_TEXT_ABOUT_VALUE1')) + '</div>' +
            '<div class="about_line"><span id="about_email">' + fnHtmlEscape(email) + '</span>' +
            '<a id="about_copy" class="link status">' + fnHtmlEscape(T('p_TEXT_ABOUT_VALUE2')) + '</a></div>';
        if (newer) {
            html += '<div id="release_offer" class="release_offer"><div class="about_line">' +
                fnHtmlEscape(T('p_TEXT_HTML_MAIN_VALUE22')) + ' <b id="release_ver">' +
                fnHtmlEscape(fnGetSafeValue(new_release_ver)) + '</b></div>' +
                '<button id="release_update" class="primary_btn status">' + fnHtmlEscape(T('p_TEXT_HTML_MAIN_VALUE23')) +
                '</button></div>' +
                '<div id="release_box" class="release_box"><div id="release_text" class="about_line">' +
                fnHtmlEscape(T('p_TEXT_HTML_MAIN_VALUE24')) + '</div><div class="release_bar"><div id="release_fill"></div></div>' +
                '<div class="release_row"><span id="release_percent">0%</span><a id="release_cancel" class="link status">' +
                fnHtmlEscape(T('p_TEXT_HTML_MAIN_VALUE30')) + '</a></div></div>';
        }
        html += '</div><div class="cfm_actions"><button id="about_close" class="plain_btn status">OK</button></div></div>';
        $('#inline_dlg_box').html(html).show();
        $('#release_box').hide();
        $('#about_copy').bind('click', function () { window.external.fnRemoteTextCopy(email); });
        $('#about_close').bind('click', fnCloseInlineDlg);
        $('#release_update').bind('click', fnReleaseUpdateClick);
        $('#release_cancel').bind('click', function () { window.external.fnCancelUpdateToNewRelease(); });
        if (g_release.downloading) fnReleaseShowDownloading();
    } catch (e) { fnLogErr(e, 'fnDlgAbout'); }
}

function fnReleaseShowDownloading() {
    $('#release_offer').hide();
    $('#release_text').text(T('p_TEXT_HTML_MAIN_VALUE24'));
    $('#release_percent, #release_cancel, .release_bar').show();
    $('#release_box').show().unbind('click');
}

function fnReleaseUpdateClick() {
    g_release.downloading = true;
    fnUpdateReleaseDownloadPercent('0');
    fnReleaseShowDownloading();
    window.external.fnUpdateToNewRelease();
}

function fnUpdateReleaseDownloadPercent(percent) {
    var p = Math.max(0, Math.min(100, fnGetSafeValueInt(percent)));
    $('#release_percent').text(p + '%');
    $('#release_fill').css('width', p + '%');
}

// The update box and the About view go; the desktop shows again.
function fnClearReleaseDownloading() {
    g_release.downloading = false;
    if ($('#dlg_about').length) fnCloseInlineDlg();
}

// No usable package: missing, of the wrong size or without a valid signature.
function fnPromptReleaseDownloadFailed() {
    g_release.downloading = false;
    fnPromptGlobalErr(T('p_TEXT_NEW_RELEASE_DOWNLOAD_FAILED'), '0');
}

// The file service is busy (or the download failed): the text stays in the box until a click.
function fnPromptReleaseDownloadWait(text) {
    g_release.downloading = false;
    if (!$('#release_box').length) return;
    $('#release_text').text(fnGetSafeValue(text));
    $('#release_percent, #release_cancel, .release_bar').hide();
    $('#release_box').show().unbind('click').bind('click', function () {
        $(this).hide();
        $('#release_offer').show();
    });
}
