// The permission table: "main" and "preview" share one set, any other label gets nothing.
#include <gtest/gtest.h>

#include <string>

#include "app/config.hpp"

namespace vellumo::app {
namespace {

TEST(HostPermissions, MainAndPreviewShareEveryGrantedOperation) {
    ASSERT_FALSE(granted_operations().empty());
    for (auto op : granted_operations()) {
        EXPECT_TRUE(operation_allowed("main", op)) << op;
        EXPECT_TRUE(operation_allowed("preview", op)) << op;
    }
}

TEST(HostPermissions, OtherLabelsGetNothing) {
    for (const char* label : {"", "Main", "MAIN", "preview2", "previe", "settings", "automation-1", "main "})
        for (auto op : granted_operations()) EXPECT_FALSE(operation_allowed(label, op)) << label << " " << op;
}

TEST(HostPermissions, WhatThePagesNeedIsGranted) {
    for (const char* op : {"event.listen", "event.unlisten", "event.emit", "event.emit_to", "window.close",
                           "window.inner_size", "webview.create", "webview.close", "store.load", "store.get",
                           "store.set", "store.save", "process.exit", "process.restart", "updater.check",
                           "updater.download_and_install", "app.version", "app.name"})
        EXPECT_TRUE(operation_allowed("main", op)) << op;
}

TEST(HostPermissions, OnlyTheMainWindowCancelsBulkJobs) {
    EXPECT_TRUE(operation_allowed("main", "batch.cancel"));
    for (const char* label : {"preview", "Main", "", "other"})
        EXPECT_FALSE(operation_allowed(label, "batch.cancel")) << label;
}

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
