import { beforeEach, expect, it, vi } from "vitest";
import { answerCalls, callsOf } from "../../test/fakeBridge";
import { openExternalUrl } from "./openExternalUrl";
import { openOfficialSite } from "./OfficialSiteButton";

vi.mock("../../bridge", async () => (await import("../../test/fakeBridge")).fakeBridgeModule());

beforeEach(() => {
  answerCalls({});
  vi.spyOn(console, "warn").mockImplementation(() => {});
});

it.each([
  ["https://example.com/a?b=1", true],
  ["http://example.com", true],
  ["javascript:alert(1)", false],
  ["JavaScript:alert(1)", false],
  ["file:///etc/passwd", false],
  ["data:text/html,<b>x</b>", false],
  ["/relative/path", false],
  ["", false],
  [undefined, false],
])("opens %s outside: %s", (url, opened) => {
  openExternalUrl(url);
  expect(callsOf("app.openUrl")).toEqual(opened ? [{ url }] : []);
});

it.each([
  ["example.com", "https://example.com"],
  ["http://example.com", "http://example.com"],
  ["https://example.com/x", "https://example.com/x"],
])("官网 %s opens %s", (configured, opened) => {
  openOfficialSite(configured);
  expect(callsOf("app.openUrl")).toEqual([{ url: opened }]);
});

it("官网 without a configured address only warns", () => {
  openOfficialSite(null);
  expect(callsOf("app.openUrl")).toEqual([]);
  expect(console.warn).toHaveBeenCalledWith("No official_website_url configured");
});
