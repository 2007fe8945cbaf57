// Typed reads of the core's resource store ("resource-storage"): the media of every project.
import { useStoreMirror, type Resource } from "../bridge";

export type { Resource, ResourceStorage } from "../bridge";

export type ResourceType = Resource["type"];

/** How a type reads on screen: the filter tabs' names ("file" has no tab). */
export const RESOURCE_TYPE_LABELS: Record<ResourceType, string> = {
  image: "图片",
  video: "视频",
  audio: "音频",
  subtitle: "字幕",
  file: "文件",
};

/** The label of a resource type; a type the interface does not know shows as it is. */
export function resourceTypeLabel(type: string): string {
  return Object.hasOwn(RESOURCE_TYPE_LABELS, type) ? RESOURCE_TYPE_LABELS[type as ResourceType] : type;
}

export const RESOURCE_STORE = "resource-storage";

const none: Resource[] = [];

/** Every resource record of every project; filter by `storyId` to show a project's. */
export function useAllResources(): Resource[] {
  return useStoreMirror(RESOURCE_STORE, (s) => s?.resources ?? none);
}
