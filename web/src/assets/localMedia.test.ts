import { expect, it } from "vitest";
import { fileNameOf, mediaAddress, pathFromLocalMediaUrl } from "./localMedia";
import { audioMimeType } from "./localAudio";

it.each([
  ["http://asset.localhost/C%3A%5CProjects%5Ca.png", "C:\\Projects\\a.png", "/media/C%3A%5CProjects%5Ca.png"],
  ["https://asset.localhost/%2Fhome%2Fu%2Fa%20b.mp4?t=1", "/home/u/a b.mp4", "/media/%2Fhome%2Fu%2Fa%20b.mp4"],
  ["asset.localhost/%2FC%3A%2Fx.png", "C:/x.png", "/media/%2FC%3A%2Fx.png"],
])("%s names %s and loads from %s", (url, path, address) => {
  expect(pathFromLocalMediaUrl(url, { image: true })).toBe(path);
  expect(mediaAddress(url)).toBe(address);
});

it("leaves other addresses alone", () => {
  expect(pathFromLocalMediaUrl("https://cdn.example/a.png")).toBeNull();
  expect(mediaAddress("data:image/png;base64,AAAA")).toBe("data:image/png;base64,AAAA");
  expect(mediaAddress("")).toBeUndefined();
});

it.each([
  ["http://asset.localhost/%2Fp%2FAssets%2FImages%2F%E9%9B%A8.png", "雨.png"],
  ["https://cdn.example/img/a.png?x=1", "a.png"],
])("file name of %s is %s", (url, name) => {
  expect(fileNameOf(url)).toBe(name);
});

it.each([
  ["a.wav", "audio/wav"],
  ["a.OGG", "audio/ogg"],
  ["a.m4a", "audio/mp4"],
  ["a.aac", "audio/aac"],
  ["a.mp3", "audio/mpeg"],
  ["a", "audio/mpeg"],
])("%s plays as %s", (path, type) => {
  expect(audioMimeType(path)).toBe(type);
});
