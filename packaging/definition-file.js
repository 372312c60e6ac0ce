// Deferred custom actions of the package that keep an administrator's kalvor.imp.
//
// The definition file is meant to be adapted, so the package treats a changed kalvor.imp as
// the administrator's own: removal (also the removal of an older version during an upgrade)
// leaves it where it is, and an installation over it keeps it. Windows Installer itself would
// delete it on removal and, depending on its time stamps (Windows) or its size (wine),
// overwrite it on installation; so the actions below set it aside before the installer's file
// work and put it back afterwards.
//
// CustomActionData of every action: "TARGET|SHIPPED", the definition file below the QVL folder
// and the unchanged copy the package installs into the examples folder beside aimhost.exe.

var SET_ASIDE_SUFFIX = ".kept-by-setup";
var MSI_SUCCESS = 1;

function fileSystem() {
    return new ActiveXObject("Scripting.FileSystemObject");
}

function paths() {
    var data = String(Session.Property("CustomActionData")).split("|");
    return { target: data[0], shipped: data[1], aside: data[0] + SET_ASIDE_SUFFIX };
}

var AS_ANSI = 0;
var AS_UTF16 = -1;

function contents(fs, path, format) {
    var stream = fs.OpenTextFile(path, 1, false, format);
    var text = stream.AtEndOfStream ? "" : stream.ReadAll();
    stream.Close();
    return text;
}

// Files of the same size compared as text twice: read as UTF-16, every pair of bytes is one
// character, unconverted; read in the ANSI code page, the last byte of an odd size counts too.
// (Read only as ANSI, a multi-byte code page could map two different byte runs to one text.)
function changed(fs, target, shipped) {
    if (!fs.FileExists(shipped)) return true;
    if (fs.GetFile(target).Size != fs.GetFile(shipped).Size) return true;
    return contents(fs, target, AS_UTF16) != contents(fs, shipped, AS_UTF16) ||
           contents(fs, target, AS_ANSI) != contents(fs, shipped, AS_ANSI);
}

function setAside(fs, p) {
    if (fs.FileExists(p.aside)) fs.DeleteFile(p.aside, true);
    fs.MoveFile(p.target, p.aside);
}

// Before the files are installed: any kalvor.imp present now is the administrator's (an
// unchanged one of an older version was removed with that version).
function setAsideExisting() {
    var fs = fileSystem();
    var p = paths();
    if (fs.FileExists(p.target)) setAside(fs, p);
    return MSI_SUCCESS;
}

// Before the files are removed: only a kalvor.imp that differs from the package's own.
function setAsideChanged() {
    var fs = fileSystem();
    var p = paths();
    if (fs.FileExists(p.target) && changed(fs, p.target, p.shipped)) setAside(fs, p);
    return MSI_SUCCESS;
}

// After the installer's work, and on rollback: the file set aside goes back.
function restore() {
    var fs = fileSystem();
    var p = paths();
    if (fs.FileExists(p.aside)) {
        if (fs.FileExists(p.target)) fs.DeleteFile(p.target, true);
        fs.MoveFile(p.aside, p.target);
    }
    return MSI_SUCCESS;
}
