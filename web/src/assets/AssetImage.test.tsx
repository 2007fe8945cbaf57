import { render } from "@testing-library/react";
import { expect, it } from "vitest";
import { AssetImage, mediaFitClasses } from "./AssetImage";

it.each([
  [undefined, "h-full w-full object-cover"],
  ["rounded", "h-full w-full object-cover"],
  ["object-contain", "h-full w-full"],
  ["rounded object-scale-down", "h-full w-full"],
  ["object-center", "h-full w-full object-cover"],
])("mediaFitClasses(%j) = %j", (extra, classes) => expect(mediaFitClasses(extra)).toBe(classes));

it("a picture asked to fit inside its box is not also told to cover it", () => {
  const { container } = render(<AssetImage src="http://asset.localhost/%2Fp%2Fa.png" imgClassName="object-contain" />);
  const img = container.querySelector("img")!;
  expect(img.className.split(" ")).toContain("object-contain");
  expect(img.className.split(" ")).not.toContain("object-cover");
});
