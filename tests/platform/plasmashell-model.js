// A model of plasmashell's desktop scripting, for the KDE wallpaper tests.
//
//   node plasmashell-model.js STATE.json < script.js
//
// Runs the script in a fresh JavaScript context that holds only the
// standard built-ins and the part of the Plasma desktop scripting API the
// wallpaper backend may use, against the desktops kept in STATE.json, and
// writes their state back (also after a script error: plasmashell keeps
// what a script changed before it failed). What the script printed goes to
// standard output; a script error or a refusal goes to standard error with
// exit status 1, which the D-Bus stand-in turns into an error reply as
// plasmashell does.
//
// STATE.json:
//   { "locked": false,              // widgets locked: every script refused
//     "missingFunctions": [],       // API functions left out (a shell
//                                   // without them)
//     "answer": null,               // when a string: replaces what the
//                                   // script printed (a garbled answer)
//     "desktops": [ { "id": 1, "screen": 0, "type": "org.kde.plasma.folder",
//                     "wallpaperPlugin": "org.kde.image",
//                     "ignoresWrites": false,   // writeConfig does nothing
//                     "config": { "Wallpaper/org.kde.image/General":
//                                 { "Image": "file:///...", "FillMode": "2" } } } ] }
//
// Configuration values are kept as KConfig keeps them: text. A key that was
// never written is absent: readConfig answers its default, or "" when none is
// given, and configKeys (sorted, as KConfig lists them) leaves it out, as in
// plasmashell. Like plasmashell's, the scripting can write a key, never
// remove one. Once a script has run, a desktop showing the picture plugin
// drops an Image written empty (that plugin's own doing in plasmashell:
// empty is its default, which it does not keep); other values written empty
// stay.
'use strict';

const fs = require('fs');
const vm = require('vm');

const statePath = process.argv[2];
const state = JSON.parse(fs.readFileSync(statePath, 'utf8'));
const script = fs.readFileSync(0, 'utf8');

function saveState() {
    const temporary = statePath + '.new';
    fs.writeFileSync(temporary, JSON.stringify(state, null, 2));
    fs.renameSync(temporary, statePath);
}

if (state.locked) {
    process.stderr.write('Widgets are locked');
    process.exit(1);
}

// KConfig's text of a value written from a script: lists comma-separated,
// no value an empty text.
function configText(value) {
    if (value === undefined || value === null)
        return '';
    if (Array.isArray(value))
        return value.map(configText).join(',');
    return String(value);
}

// A new wrapper per call, as plasmashell makes: the current configuration
// group belongs to the wrapper, the values to the desktop.
function wrap(model) {
    let group = [];
    const wrapper = {};
    Object.defineProperties(wrapper, {
        id: { get: () => model.id, enumerable: true },
        screen: { get: () => model.screen, enumerable: true },
        type: { get: () => model.type || 'org.kde.plasma.folder', enumerable: true },
        wallpaperPlugin: {
            get: () => model.wallpaperPlugin,
            set: (value) => {
                if (!model.ignoresWrites)
                    model.wallpaperPlugin = String(value);
            },
            enumerable: true,
        },
        currentConfigGroup: {
            get: () => group.slice(),
            set: (value) => { group = Array.from(value || [], String); },
            enumerable: true,
        },
        configKeys: {
            get: () => Object.keys((model.config || {})[group.join('/')] || {}).sort(),
            enumerable: true,
        },
        readConfig: {
            value: (key, defaultValue) => {
                const values = (model.config || {})[group.join('/')] || {};
                if (Object.prototype.hasOwnProperty.call(values, String(key)))
                    return values[String(key)];
                return defaultValue === undefined ? '' : defaultValue;
            },
        },
        writeConfig: {
            value: (key, value) => {
                if (model.ignoresWrites)
                    return;
                model.config = model.config || {};
                const name = group.join('/');
                model.config[name] = model.config[name] || {};
                model.config[name][String(key)] = configText(value);
            },
        },
        reloadConfig: { value: () => {} },
    });
    return wrapper;
}

let printed = '';
const api = {
    desktops: () => state.desktops.map(wrap),
    desktopById: (id) => {
        const found = state.desktops.find((d) => d.id === Number(id));
        return found ? wrap(found) : undefined;
    },
    desktopForScreen: (screen) => {
        const found = state.desktops.find((d) => d.screen === Number(screen));
        return found ? wrap(found) : undefined;
    },
    // Plasma's print writes the text of its one argument, adding nothing.
    print: (text) => { printed += String(text); },
};
for (const name of state.missingFunctions || [])
    delete api[name];

let failure = null;
try {
    vm.runInNewContext(script, api, { filename: 'desktop-script', timeout: 10000 });
} catch (error) {
    failure = error;
}
for (const desktop of state.desktops) {
    const values = (desktop.config || {})['Wallpaper/org.kde.image/General'];
    if (desktop.wallpaperPlugin === 'org.kde.image' && values && values.Image === '')
        delete values.Image;
}
saveState();
if (failure) {
    process.stderr.write(failure && failure.name ? failure.name + ': ' + failure.message
                                                 : String(failure));
    process.exit(1);
}
process.stdout.write(typeof state.answer === 'string' ? state.answer : printed);
