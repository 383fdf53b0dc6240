// A scene is a function that builds one top-level widget to photograph. Register one per file-level
// definition: KESTROVA_SCENE(name) { return new SomeDialog; }
// The widget is shown (not exec()'d), photographed after the event loop settles, then deleted.
#pragma once

class QWidget;

namespace screenshots {
using SceneFactory = QWidget* (*)();
bool registerScene(const char* name, SceneFactory make);
// The stack and the application's PKI started once, the first-start questions accepted.
bool startApplication();
}

#define KESTROVA_SCENE(name)                                                                \
    static QWidget* kestrovaScene_##name();                                                 \
    static const bool kestrovaSceneRegistered_##name =                                      \
        screenshots::registerScene(#name, &kestrovaScene_##name);                           \
    static QWidget* kestrovaScene_##name()
