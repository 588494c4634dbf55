// The permission table: "main" and "preview" share one set, the updater and restart are the main window's
// alone, any other label gets nothing.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "app/config.hpp"

namespace vellumo::app {
namespace {

// The ASSERT stops an empty table from passing the loop with nothing checked. Every granted
// operation must be allowed for both "main" and "preview".
TEST(HostPermissions, MainAndPreviewShareEveryGrantedOperation) {
    ASSERT_FALSE(granted_operations().empty());
    for (auto op : granted_operations()) {
        EXPECT_TRUE(operation_allowed("main", op)) << op;
        EXPECT_TRUE(operation_allowed("preview", op)) << op;
    }
}

TEST(HostPermissions, OnlyTheMainWindowMayUpdateAndRestart) {
    ASSERT_FALSE(main_only_operations().empty());
    // These names are checked alongside the table, so an operation taken out of
    // main_only_operations still fails here.
    for (const char* op :
         {"updater.check", "updater.download", "updater.install", "updater.download_and_install",
          "process.restart", "dialog.save_text", "dialog.open_text"}) {
        EXPECT_TRUE(operation_allowed("main", op)) << op;
        EXPECT_FALSE(operation_allowed("preview", op)) << op;
    }
    for (auto op : main_only_operations()) {
        EXPECT_TRUE(operation_allowed("main", op)) << op;
        EXPECT_FALSE(operation_allowed("preview", op)) << op;
        // The two lists must not overlap. Any operation in both would also have to be allowed for
        // "preview" by the first test, which contradicts the check above.
        EXPECT_EQ(std::ranges::find(granted_operations(), op), granted_operations().end())
            << op << " is in both";
    }
}

TEST(HostPermissions, OtherLabelsGetNothing) {
    // Labels must match exactly: a different case, a trailing space, a prefix or longer form of
    // "preview", and the empty label all get nothing from either list.
    for (const char* label :
         {"", "Main", "MAIN", "preview2", "previe", "settings", "automation-1", "main "}) {
        for (auto op : granted_operations()) EXPECT_FALSE(operation_allowed(label, op)) << label << " " << op;
        for (auto op : main_only_operations())
            EXPECT_FALSE(operation_allowed(label, op)) << label << " " << op;
    }
}

TEST(HostPermissions, WhatThePagesNeedIsGranted) {
    // These are checked for "main" only. Some of them, such as process.restart and the updater
    // operations, are main-only, so they need not hold for "preview".
    for (const char* op : {"event.listen", "event.unlisten", "event.emit", "event.emit_to", "window.close",
                           "window.inner_size", "webview.create", "webview.close", "store.load", "store.get",
                           "store.set", "store.save", "process.exit", "process.restart", "updater.check",
                           "updater.download_and_install", "app.version", "app.name"})
        EXPECT_TRUE(operation_allowed("main", op)) << op;
}

// batch.cancel is allowed for "main" but refused for "preview", unlike the shared operations.
TEST(HostPermissions, OnlyTheMainWindowCancelsBulkJobs) {
    EXPECT_TRUE(operation_allowed("main", "batch.cancel"));
    for (const char* label : {"preview", "Main", "", "other"})
        EXPECT_FALSE(operation_allowed(label, "batch.cancel")) << label;
}

// Operation names must match exactly too. "store.get " with a trailing space, "Store.get" and the
// bare prefix "store" are refused, as are names on neither list.
TEST(HostPermissions, UnlistedOperationsAreRefused) {
    // Resizing or moving a window from the page, other store operations, anything unknown.
    for (const char* op : {"window.set_size", "window.set_position", "window.set_title", "window.maximize",
                           "window.destroy", "store.delete", "store.clear", "store.reset", "store.entries",
                           "webview.set_size", "webview.navigate", "fs.read_file", "shell.open", "", "store",
                           "store.get ", "Store.get", "automation.simulate_drop"})
        EXPECT_FALSE(operation_allowed("main", op)) << op;
}

}  // namespace
}  // namespace vellumo::app
